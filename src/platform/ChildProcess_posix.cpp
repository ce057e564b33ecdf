/*
 * Starts a child with fork and execv, with its standard output and error each on a non-blocking
 * pipe that the parent drains through ReadOutput and ReadError. A third pipe tells Start, before
 * it returns, whether the exec failed. The pid and the read ends stay in the object until Exited
 * reaps the child or the destructor kills and reaps it. A read end is closed when its stream ends.
 * WaitForAny lets one thread sleep on the pipes of many children with a single poll, after which
 * the caller reads each child and asks Exited.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

namespace platform {

// Reads the link to the running executable, keeping back one byte and building the string from the
// returned length, since readlink writes no terminating zero; a result of -1 or 0 gives an empty
// string.
std::string OwnProgramPath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

TChildProcess::~TChildProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        // A blocking wait after SIGKILL, so the child leaves no zombie; it is repeated only when a
        // signal interrupts it.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          std::string& error) {
    int out[2], err[2];
    // O_CLOEXEC keeps these ends out of the program the child runs. The child's copies survive
    // only where dup2 places them on descriptors 1 and 2, because dup2 does not carry the flag
    // over.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(out[0]), ::close(out[1]);
        return false;
    }
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> all{program};
    // argv[0] is the program path itself and the args follow in order. The char pointers point
    // into `all`, which outlives the exec call.
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A pipe that tells the parent whether exec failed: closed by exec itself when it worked.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1], execPipe[0], execPipe[1]})
            ::close(fd);
        return false;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        // A child that cannot set up its descriptors exits with 127 without writing to the exec
        // pipe. The parent then sees end of file, as after a successful exec, and the exit shows
        // later through Exited.
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) _exit(127);
        // The parent's ignored or caught signals come back to their defaults in the child.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.c_str(), argv.data());
        // The exec error code is sent to the parent; the result of the write is ignored, since the
        // child exits either way.
        const int e = errno;
        (void)!::write(execPipe[1], &e, sizeof e);
        _exit(127);
    }
    ::close(out[1]), ::close(err[1]), ::close(execPipe[1]);
    // The parent's write ends were closed just above. Without that, the exec pipe would never
    // reach end of file, the read below would block, and the output pipes would never report the
    // child's end.
    int childErrno = 0;
    ssize_t n;
    // Blocks until exec succeeds (end of file, n == 0) or fails (n > 0, carrying the child's
    // errno).
    while ((n = ::read(execPipe[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    if (n > 0) {
        ::close(out[0]), ::close(err[0]);
        // The failed child is reaped at once, so the object keeps no pid and no zombie is left.
        while (::waitpid(pid, &status_, 0) < 0 && errno == EINTR) {
        }
        error = "cannot start " + program + ": " + std::strerror(childErrno);
        return false;
    }
    // Non-blocking read ends let ReadFrom take what is there and return at EAGAIN instead of
    // waiting.
    for (int fd : {out[0], err[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    pid_ = pid, out_ = out[0], err_ = err[0];
    exited_ = false;
    exitText_.clear();
    return true;
}

// Reads until the pipe is empty (returns true) or has ended. End of file, or any error other than
// EINTR or EAGAIN, closes the descriptor and sets it to -1 through the reference, so later calls
// return false at once.
bool TChildProcess::ReadFrom(int& fd, std::string& appendTo) {
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            appendTo.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        ::close(fd);
        fd = -1;
        return false;
    }
}

void TChildProcess::RequestStop() {
    // SIGCONT follows SIGTERM so that a stopped child wakes up and can act on it.
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
}

void TChildProcess::Kill() {
    if (pid_ > 0 && !exited_) ::kill(pid_, SIGKILL);
}

bool TChildProcess::Exited() {
    if (pid_ <= 0) return false;
    if (exited_) return true;
    // WNOHANG returns 0 while the child still runs and -1 on error, so only a return of the pid
    // itself counts as an exit. exited_ then keeps later calls from waiting again.
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r != pid_) return false;
    exited_ = true;
    if (WIFEXITED(status_)) {
        exitText_ = "exit status " + std::to_string(WEXITSTATUS(status_));
    } else if (WIFSIGNALED(status_)) {
        const int s = WTERMSIG(status_);
        // sigabbrev_np gives the name without its SIG prefix, so signal 9 reads "killed by signal
        // 9 (SIGKILL)"; a number it does not know gets no name.
        const char* name = ::sigabbrev_np(s);
        exitText_ = "killed by signal " + std::to_string(s) + (name ? std::string(" (SIG") + name + ")" : "");
    } else {
        exitText_ = "ended";
    }
    return true;
}

void TChildProcess::WaitForAny(const std::vector<TChildProcess*>& children, int timeoutMs) {
    // Only open streams are watched, and with none poll simply sleeps for timeoutMs. The result is
    // not examined, because the caller reads every child afterwards.
    std::vector<pollfd> fds;
    for (const TChildProcess* c : children)
        for (int fd : {c->out_, c->err_})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    // A child's exit shows as the end of its streams; one that closed them early is seen at the
    // next turn, within the time-out.
    ::poll(fds.data(), fds.size(), timeoutMs);
}

} // namespace platform
