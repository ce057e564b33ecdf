// Another program started by this one, its standard output and error read through pipes: how one
// station drives several adapters, one process per adapter (the protocol layer keeps one
// encoder's state per process).
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program file this process runs, so it can start itself again; empty when not known.
std::string OwnProgramPath();

class TChildProcess {
public:
    TChildProcess() = default;
    // A child still running is killed and reaped: none outlives its owner unseen.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts `program` with `args` (not counting the program's own name), standard input from
    // the null device, standard output and error into pipes. False, with the reason, when it
    // could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args, std::string& error);

    // What has come on standard output or error since the last call, without waiting; false once
    // that stream has ended (and everything before its end has been handed out).
    bool ReadOutput(std::string& appendTo) { return ReadFrom(out_, appendTo); }
    bool ReadError(std::string& appendTo) { return ReadFrom(err_, appendTo); }

    // Asks the child to end its work and exit (SIGTERM, and SIGCONT should it be stopped).
    void RequestStop();
    // Ends it at once (SIGKILL).
    void Kill();
    // True once the child has exited (reaped without waiting); ExitText then says how.
    bool Exited();
    // "exit status N" or "killed by signal N (NAME)".
    const std::string& ExitText() const { return exitText_; }

    // Waits until one of `children` has something to read or has ended a stream, at most
    // `timeoutMs`.
    static void WaitForAny(const std::vector<TChildProcess*>& children, int timeoutMs);

private:
    bool ReadFrom(int& fd, std::string& appendTo);

    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string exitText_;
};

} // namespace platform
