// One station driving N adapters at once: N k310-sim programs with wire timing (each adapter's
// exchanges take their wire time, as on a real cable), a short commissioning plan on all of them
// at once through `tarvo-cli commission --port ...` given N times, against the same plan on one
// adapter alone. Each adapter's traffic is bound by its own wire, not by the host, so the time
// for N should stay near the time for one. Prints, for N = 1, 2, 4, 8: the wall time (the median
// of the rounds), its ratio to N = 1, and the host's processor time per adapter (tarvo-cli with
// its children, from wait4; the simulators' own apart). It asserts nothing.
//
//   bench_station [rounds]     default 3
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char* const kPlan = R"({"format":1,"plan":"station-bench","steps":[
  {"step":"identify","type":1},
  {"step":"noise","samples":500,"limits":{"six_sigma_max":10}},
  {"step":"signal-level","readings":10,"limits":{"min":600}},
  {"step":"power-cycling","count":3,"min_ms":150,"max_ms":300},
  {"step":"final-read","readings":3}]})";

// A k310-sim serving a pseudo-terminal, its path read from the line it prints first.
struct Sim {
    pid_t pid = -1;
    std::string port;
    rusage usage{};
};

bool StartSim(Sim& sim, int index) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string serial = "BENCH" + std::to_string(index);
    std::vector<std::string> args = {TARVO_SIM_PATH, "--wire-timing",    "--power-on",
                                     "--no-input",   "--encoder-serial", serial};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&sim.pid, TARVO_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    // The line names the terminal: the last word that begins with /dev/.
    const size_t at = line.rfind("/dev/");
    if (at == std::string::npos) return false;
    sim.port = line.substr(at, line.find_first_of(" \t", at) - at);
    return true;
}

void StopSim(Sim& sim) {
    if (sim.pid <= 0) return;
    ::kill(sim.pid, SIGTERM);
    int status;
    ::wait4(sim.pid, &status, 0, &sim.usage);
    sim.pid = -1;
}

struct Round {
    bool ok = false;
    double seconds = 0, cpuSeconds = 0;
};

Round RunStation(const std::vector<Sim>& sims, const fs::path& folder, int round) {
    std::vector<std::string> args = {
        TARVO_CLI_PATH, "commission",
        "--plan",       (folder / "plan.json").string(),
        "--db",         (folder / ("results-" + std::to_string(round) + ".sqlite")).string(),
        "--station",    "bench"};
    for (const Sim& s : sims)
        args.insert(args.end(), {"--port", s.port});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Round r;
    pid_t pid;
    const double start = Now();
    if (::posix_spawn(&pid, TARVO_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) return r;
    posix_spawn_file_actions_destroy(&actions);
    int status;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = Now() - start;
    r.cpuSeconds = CpuSeconds(usage);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1 || rounds > 20) {
        std::fprintf(stderr, "usage: bench_station [rounds (1..20)]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "tarvo-bench-station-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path folder = pattern;
    std::ofstream(folder / "plan.json") << kPlan;

    std::printf("bench_station: a short plan (identify, noise 500, signal-level 10, power-cycling 3,\n"
                "final-read 3) on N k310-sim --wire-timing adapters at once, %d round(s) each\n",
                rounds);
    std::printf("%4s %10s %12s %14s %14s\n", "N", "median s", "ratio to 1", "host CPU s/ad.",
                "sim CPU s/ad.");
    double single = 0;
    int exitCode = 0;
    for (int n : {1, 2, 4, 8}) {
        std::vector<Sim> sims(static_cast<size_t>(n));
        bool started = true;
        for (int i = 0; i < n; ++i)
            started = StartSim(sims[static_cast<size_t>(i)], i) && started;
        std::vector<double> times;
        double cpu = 0;
        bool ok = started;
        for (int round = 0; ok && round < rounds; ++round) {
            const Round r = RunStation(sims, folder, n * 100 + round);
            ok = r.ok;
            times.push_back(r.seconds);
            cpu += r.cpuSeconds;
        }
        double simCpu = 0;
        for (Sim& s : sims) {
            StopSim(s);
            simCpu += CpuSeconds(s.usage);
        }
        if (!ok) {
            std::printf("%4d   the run failed (a simulator did not start, or an encoder did not pass)\n", n);
            exitCode = 1;
            continue;
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        if (n == 1) single = median;
        std::printf("%4d %10.3f %12.3f %14.3f %14.3f\n", n, median, single > 0 ? median / single : 0.0,
                    cpu / rounds / n, simCpu / rounds / n);
    }
    std::printf(
        "(target: ratio to 1 at most 1.1 at every N; N = 1 is tarvo-cli on one adapter alone, N > 1 the\n"
        " station with a tarvo-cli per adapter)\n");
    std::error_code ec;
    fs::remove_all(folder, ec);
    return exitCode;
}
