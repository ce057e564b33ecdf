// One station, several adapters at once: tarvo-cli commission over four simulated adapters runs a
// tarvo-cli per adapter, reaches each encoder's own verdict, and records a run whose program was
// killed or stalled as INTERRUPTED, with its report, while the others go on.
#include "AdapterDiscovery.h"
#include "K310Simulator.h"
#include "PseudoTerminal.h"
#include "RunProgram.h"
#include "SimDevice.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using testing_support::RunProgram;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The pid of the station child serving `port`, or -1: found by its command line.
pid_t ChildServing(const std::string& port) {
    // Scans /proc, where each entry whose name is all digits is a process id; entries such as
    // "self" or "sys" are skipped by the check below.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // cmdline holds the process's arguments separated by NUL bytes; the loop splits them and
        // takes the rest of the string when no NUL follows. For example,
        // "tarvo-cli\0--station-child\0--port\0/dev/pts/5\0" gives four args.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> args;
        for (size_t at = 0; at < cmdline.size();) {
            const size_t end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        // A process matches only if --station-child appears anywhere and --port is followed by
        // exactly this port; the i + 1 check keeps a trailing --port from reading past the end.
        bool child = false, ours = false;
        for (size_t i = 0; i < args.size(); ++i) {
            child = child || args[i] == "--station-child";
            ours = ours || (args[i] == "--port" && i + 1 < args.size() && args[i + 1] == port);
        }
        // The first match in directory order wins.
        if (child && ours) return static_cast<pid_t>(std::stoi(name));
    }
    return -1;
}

// Each test gets a fresh temporary directory holding a copy of the t1 profile, the simulators it
// adds in sims, and at most one injector thread.
class CliStation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern names the created directory;
        // on failure the ASSERT ends SetUp.
        std::string pattern = (fs::temp_directory_path() / "tarvo-station-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directories(dir / "profiles");
        fs::copy_file(fs::path(TARVO_EXAMPLES_DIR) / "profiles" / "t1.json", dir / "profiles" / "t1.json");
    }
    // stop is set before the join so an injector still polling leaves its loops. The join must
    // happen here, because the thread holds a reference to a simulator in sims, and a std::thread
    // still joinable when destroyed calls std::terminate.
    void TearDown() override {
        stop = true;
        if (injector.joinable()) injector.join();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Every simulator starts powered on at position 1000 with preset t1; a non-empty serial
    // replaces the simulator's own. The returned reference stays valid as sims grows, since each
    // simulator lives behind its own unique_ptr.
    sim::K310Simulator& AddSim(double noise = 0.0, const std::string& serial = {}) {
        sim::SimOptions options;
        options.preset = "t1";
        options.powerOn = true;
        options.positionSt = 1000;
        options.noiseCounts = noise;
        if (!serial.empty()) options.encoderSerial = serial;
        sims.push_back(std::make_unique<sim::K310Simulator>(options));
        std::string error;
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns
        // a reference.
        EXPECT_TRUE(sims.back()->Start(&error)) << error;
        return *sims.back();
    }
    // Overwrites plan.json on each call, wrapping the given step objects in a station plan whose
    // profile path is relative to dir.
    std::string Plan(const std::string& steps) {
        const fs::path path = dir / "plan.json";
        std::ofstream(path) << R"({"format":1,"plan":"station","profile":"profiles/t1.json","steps":[)"
                            << steps << "]}";
        return path.string();
    }
    // The ports are added in the order the simulators were created, before any extra arguments;
    // the tests match output positions and sims[i] by this order.
    std::vector<std::string> Args(const std::string& plan, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"commission", "--plan", plan, "--db",
                                         (dir / "results.sqlite").string()};
        for (const auto& s : sims)
            args.insert(args.end(), {"--port", s->SlavePath()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static int Frames(sim::K310Simulator& s) {
        int frames = 0;
        s.Inspect([&](sim::SimDevice& d, double) { frames = d.PositionFrames(); });
        return frames;
    }
    // Sends `signal` to the child serving `s` once its encoder has sent `afterFrames` frames.
    void SignalChildAfter(sim::K310Simulator& s, int afterFrames, int signal) {
        // Polls every millisecond, first until the frame count is reached, then until the child
        // process exists. Each loop checks stop, so a run that ends first leaves the thread free
        // to exit. The thread captures s by reference, which is why TearDown joins it before sims
        // is destroyed.
        injector = std::thread([this, &s, afterFrames, signal] {
            while (!stop && Frames(s) < afterFrames)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pid_t pid = -1;
            while (!stop && (pid = ChildServing(s.SlavePath())) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // SIGKILL ends the child outright; SIGSTOP only freezes it, and the stall test uses
            // that to leave a child alive but silent.
            if (!stop) ::kill(pid, signal);
        });
    }
    // The runs in the database by serial number: verdict and reason.
    std::map<std::string, std::pair<std::string, std::string>> StoredRuns() {
        // Asks the CLI itself to list the runs in the same database the commission run wrote.
        const auto list = RunProgram(
            TARVO_CLI_PATH, {"results", "list", "--db", (dir / "results.sqlite").string(), "--json"});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        std::map<std::string, std::pair<std::string, std::string>> runs;
        // Parsing without exceptions, so unparsable output does not throw here.
        const json o = json::parse(list.out, nullptr, false);
        for (const json& r : o.value("runs", json::array()))
            runs[r.value("serial_number", "")] = {r.value("verdict", ""), r.value("verdict_reason", "")};
        return runs;
    }

    fs::path dir;
    std::vector<std::unique_ptr<sim::K310Simulator>> sims;
    std::thread injector;
    // Atomic because the test thread writes it while the injector thread reads it.
    std::atomic<bool> stop{false};
};

// Three steps, which is why the station's plain output numbers the noise step "2/3".
const char* const kShortPlan = R"({"step":"identify"},)"
                               R"({"step":"noise","samples":1500,"limits":{"six_sigma_max":30}},)"
                               R"({"step":"final-read","readings":2})";

TEST_F(CliStation, FourAdaptersRunAtOnceEachToItsOwnVerdict) {
    AddSim(0.0, "ST0001");
    AddSim(0.0, "ST0002");
    AddSim(40.0, "ST0003"); // noise far beyond the limit: its noise step fails
    sim::K310Simulator& killed = AddSim(0.0, "ST0004");
    SignalChildAfter(killed, 300, SIGKILL); // in the middle of its noise step
    const auto r = RunProgram(TARVO_CLI_PATH, Args(Plan(kShortPlan), {"--json"}));
    // Set as soon as the run returns, so an injector that never found its child stops waiting.
    stop = true;
    // The exit code is 1 whenever any encoder did not pass; EveryAdapterPassedIsExitZero shows 0
    // when all pass.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;

    // One object per encoder, in the order of the ports, each with its own verdict.
    std::vector<json> objects;
    // With --json the station prints one JSON object per line. A line that fails to parse becomes
    // a non-object, which the is_object check reports along with the full output.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(objects.size(), 4u) << r.out;
    const char* const expected[] = {"PASS", "PASS", "FAIL", "INTERRUPTED"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(objects[i].is_object()) << r.out;
        EXPECT_EQ(objects[i].value("port", ""), sims[i]->SlavePath());
        EXPECT_EQ(objects[i].value("verdict", ""), expected[i]);
        // The default is true, so only an explicit "ok": false satisfies the check for the last
        // two encoders.
        EXPECT_EQ(objects[i].value("ok", true), i < 2);
        EXPECT_TRUE(fs::exists(objects[i].value("report", ""))) << objects[i].dump();
    }
    EXPECT_NE(objects[3].value("LastErrorText", "").find("ended without a verdict (killed by signal 9"),
              std::string::npos)
        << objects[3].dump();

    // The one database holds every run with the verdict shown, the killed one's reason included.
    auto stored = StoredRuns();
    // Four rows: the killed and the failed runs are stored alongside the passes.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored["ST0001"].first, "PASS");
    EXPECT_EQ(stored["ST0002"].first, "PASS");
    EXPECT_EQ(stored["ST0003"].first, "FAIL");
    EXPECT_EQ(stored["ST0004"].first, "INTERRUPTED");
    EXPECT_NE(stored["ST0004"].second.find("killed by signal 9"), std::string::npos)
        << stored["ST0004"].second;
}

TEST_F(CliStation, AStalledAdapterIsEndedAndTheOthersGoOn) {
    AddSim(0.0, "ST0011");
    sim::K310Simulator& stalled = AddSim(0.0, "ST0012");
    // After 200 frames the child is frozen. With --stall-limit 1, the station must end it after
    // one second without progress and give INTERRUPTED with a "no progress" reason.
    SignalChildAfter(stalled, 200, SIGSTOP);
    const auto r = RunProgram(TARVO_CLI_PATH, Args(Plan(kShortPlan), {"--stall-limit", "1"}));
    stop = true;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Without a terminal: a line per change, then a verdict per encoder and the station's.
    EXPECT_NE(r.out.find(sims[0]->SlavePath() + " ST0011 step 2/3 noise: PASS\n"), std::string::npos)
        << r.out;
    // Without --json each line starts with the port and serial, and the reason follows on its own
    // line indented as "  why:".
    EXPECT_NE(r.out.find(sims[0]->SlavePath() + " ST0011 verdict: PASS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(sims[1]->SlavePath() + " ST0012 verdict: INTERRUPTED\n  why: no progress for "),
              std::string::npos)
        << r.out;
    // The station's verdict is FAIL whenever any encoder did not pass, even when none failed
    // outright.
    EXPECT_NE(r.out.find("verdict: FAIL (2 encoders: 1 passed, 0 failed, 1 interrupted)\n"),
              std::string::npos)
        << r.out;
    auto stored = StoredRuns();
    EXPECT_EQ(stored["ST0011"].first, "PASS");
    EXPECT_EQ(stored["ST0012"].first, "INTERRUPTED");
}

// The silent pseudo terminal is added as an extra --port after the simulator's, so the station
// serves one real adapter and one port where nothing answers.
TEST_F(CliStation, APortWithoutAnAdapterFailsOnlyItsOwnEncoder) {
    AddSim(0.0, "ST0021");
    platform::PseudoTerminal silent; // opens, but nothing answers
    std::string error;
    ASSERT_TRUE(silent.Open(true, &error)) << error;
    auto args = Args(Plan(kShortPlan), {"--port", silent.SlavePath()});
    const auto r = RunProgram(TARVO_CLI_PATH, args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Only the search text is checked here, since the port path comes first on the line.
    EXPECT_NE(r.out.find(" ST0021 verdict: PASS\n"), std::string::npos) << r.out;
    // With no adapter found no serial is read, so "-" stands where the serial would be.
    EXPECT_NE(r.out.find(silent.SlavePath() + " - verdict: FAIL\n  why: no K310-7K adapter found"),
              std::string::npos)
        << r.out;
}

TEST_F(CliStation, EveryAdapterPassedIsExitZero) {
    AddSim(0.0, "ST0031");
    AddSim(0.0, "ST0032");
    // final-read is given without a readings count.
    const auto r = RunProgram(TARVO_CLI_PATH, Args(Plan(R"({"step":"identify"},{"step":"final-read"})")));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("verdict: PASS (2 encoders: 2 passed, 0 failed, 0 interrupted)\n"),
              std::string::npos)
        << r.out;
}

// Each refusal must exit with code 2, report on stderr and send nothing to any adapter.
TEST_F(CliStation, WhatTheStationRefusesBeforeAnythingStarts) {
    AddSim();
    AddSim();
    const std::string plan = Plan(R"({"step":"identify"})");
    struct Case {
        std::vector<std::string> extra;
        const char* error;
    };
    const Case cases[] = {
        {{"--all"}, "--all and --port do not go together"},
        {{"--port", "/dev/null", "--port", "/dev/null"}, "a port is given twice"},
        {{"--stall-limit", "0"}, "--stall-limit is a number of seconds"},
        {{"--volts", "12"}, "--volts is 3.3 or 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto r = RunProgram(TARVO_CLI_PATH, Args(plan, c.extra));
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // A truncated plan that is not valid JSON, reused with both simulators' ports.
    std::ofstream(dir / "plan.json") << "{";
    const auto bad = RunProgram(TARVO_CLI_PATH, Args((dir / "plan.json").string()));
    EXPECT_EQ(bad.exitCode, 2);
    // find and rfind agree only when the text occurs at most once, so a message repeated per
    // adapter fails the check.
    EXPECT_EQ(bad.err.find("not JSON"), bad.err.rfind("not JSON")) << "said once, not once per adapter";
    // CommandCount is cumulative, so zero here covers every refused case above as well.
    for (const auto& s : sims)
        EXPECT_EQ(s->CommandCount(), 0u) << "nothing reaches an adapter";
}

// --all's search: every candidate that answers as the adapter, each once, the others with why.
TEST(FindAllAdapters, TakesEveryAdapterAndTellsWhyNotTheRest) {
    sim::SimOptions options;
    sim::K310Simulator a(options), b(options);
    std::string error;
    ASSERT_TRUE(a.Start(&error)) << error;
    ASSERT_TRUE(b.Start(&error)) << error;
    platform::PseudoTerminal silent;
    ASSERT_TRUE(silent.Open(true, &error)) << error;
    std::vector<AdapterDiscovery::Rejection> rejected;
    // The candidates list a's path twice and puts the silent terminal between the two adapters.
    const auto found = AdapterDiscovery::FindAllAdapters(
        [&] {
            return std::vector<AdapterDiscovery::Candidate>{
                {a.SlavePath(), 0}, {silent.SlavePath(), 1}, {b.SlavePath(), 2}, {a.SlavePath(), 3}};
        },
        &rejected);
    // The repeat of a's path at index 3 is not taken a second time, and the adapters keep their
    // candidate order.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port.path, a.SlavePath());
    EXPECT_EQ(found[1].port.path, b.SlavePath());
    for (const auto& f : found)
        EXPECT_FALSE(f.handle.IsValid()) << "closed again for its own program";
    // Only the silent terminal is rejected; the duplicate does not count as a rejection.
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].path, silent.SlavePath());
}

} // namespace
