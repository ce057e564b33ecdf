// commission --all / several --port: one station drives every adapter it has at once. The
// protocol layer keeps one encoder's state per process, so each adapter gets a tarvo-cli of its
// own (started as a "station child"); this supervisor starts them, shows one line per adapter,
// ends a child that stalls, and records the run of a child that died without a verdict as
// INTERRUPTED, so every encoder has its record.
#include "CliCommission.h"

#include "ChildProcess.h"
#include "CliLinePush.h"
#include "CliOutput.h"
#include "CliProcedures.h"
#include "Clock.h"
#include "Commissioning.h"
#include "StandardDescriptors.h"
#include "SystemInfo.h"
#include "TerminationRequests.h"
#ifdef TARVO_HAVE_RESULTS
#include "Report.h"
#include "ResultsStore.h"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int kDefaultStallSeconds = 60;
// After a stop request, how long a child has to end its run itself before it is killed.
constexpr uint64_t kStopGraceMicros = 3'000'000;
constexpr size_t kKeptErrorBytes = 16 * 1024;

// One adapter's child and what is known of its run.
struct TAdapterRun {
    std::string port;
    std::string uuid;
    platform::TChildProcess child;
    std::string pendingOutput; // a line not yet whole
    std::string errorText;     // what the child said on stderr (its last part)
    bool outputOpen = true, errorOpen = true;
    std::string serial, step, soFar = "PASS";
    int percent = 0;
    bool started = false; // the child said its run has begun
    json result;          // the child's final object, when it printed one
    uint64_t lastHeardMicros = 0;
    int64_t lastHeardMs = 0;
    int announcedWaitMs = 0;
    std::string stopReason; // why the supervisor ended it
    uint64_t killAtMicros = 0;
    bool done = false;
    std::string verdict, reason;
    std::string reportPath; // the report the supervisor wrote for a run it recorded interrupted

    bool Finished() const { return !result.is_null(); }
};

std::string Column(const std::string& text, size_t width) {
    std::string out = TerminalText(text);
    if (out.size() < width) out.resize(width, ' ');
    return out;
}

// One line per adapter: on a terminal a block redrawn in place, elsewhere a line per change.
class TStationView {
public:
    TStationView(bool terminal, bool quiet) : terminal_(terminal), quiet_(quiet) {}

    void Changed(const TAdapterRun& a, const std::string& what) {
        if (quiet_ || terminal_) return;
        Print(a.port + " " + (a.serial.empty() ? "-" : a.serial) + " " + what);
    }
    void Draw(const std::vector<std::unique_ptr<TAdapterRun>>& runs, bool force) {
        if (quiet_ || !terminal_) return;
        const uint64_t now = platform::MonotonicMicros();
        if (!force && now - lastDraw_ < 200'000) return;
        lastDraw_ = now;
        std::string block;
        if (drawn_ > 0) block += "\033[" + std::to_string(drawn_) + "A";
        size_t portWidth = 4;
        for (const auto& a : runs)
            portWidth = std::max(portWidth, a->port.size());
        for (const auto& a : runs) {
            std::string state =
                a->done ? "verdict: " + a->verdict
                        : (a->step.empty() ? "starting"
                                           : "step " + a->step + " " + std::to_string(a->percent) + " %") +
                              "  so far: " + a->soFar;
            block += "\r\033[K" + Column(a->port, portWidth) + "  " +
                     Column(a->serial.empty() ? "-" : a->serial, 12) + "  " + TerminalText(state) + "\n";
        }
        drawn_ = runs.size();
        std::fputs(block.c_str(), stdout);
        if (!FlushOutput()) lost_ = true;
    }
    void Print(const std::string& line) {
        if (quiet_) return;
        std::printf("%s\n", TerminalText(line).c_str());
        if (!FlushOutput()) lost_ = true;
    }
    bool Lost() const { return lost_; }

private:
    bool terminal_, quiet_;
    uint64_t lastDraw_ = 0;
    size_t drawn_ = 0;
    bool lost_ = false;
};

// The child's lines: events while it runs, its result object last.
void TakeLines(TAdapterRun& a, TStationView& view) {
    size_t start = 0, end;
    while ((end = a.pendingOutput.find('\n', start)) != std::string::npos) {
        const json line =
            json::parse(a.pendingOutput.begin() + static_cast<std::ptrdiff_t>(start),
                        a.pendingOutput.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        start = end + 1;
        if (!line.is_object()) continue;
        a.lastHeardMicros = platform::MonotonicMicros();
        a.lastHeardMs = Procedures::WallClockMs();
        const std::string event = line.value("event", "");
        if (event == "started") {
            a.started = true;
            a.serial = line.value("Dremo_Serial", "");
            view.Changed(a, "run " + a.uuid);
        } else if (event == "progress") {
            const std::string step = line.value("step", "");
            a.announcedWaitMs = line.value("waitMs", 0);
            a.percent = line.value("percent", 0);
            if (step != a.step) view.Changed(a, "step " + step);
            a.step = step;
        } else if (event == "step") {
            const std::string verdict = line.value("verdict", "");
            if (verdict == Procedures::kVerdictFail) a.soFar = verdict;
            view.Changed(a, "step " + line.value("step", "") + ": " + verdict);
        } else if (event.empty()) {
            a.result = line;
        }
    }
    a.pendingOutput.erase(0, start);
}

// What the supervisor knows of an adapter's end, as the child's --json object would say it.
json ResultOf(const TAdapterRun& a) {
    if (a.Finished()) {
        json o = a.result;
        if (!o.contains("port")) o["port"] = a.port;
        if (!o.contains("verdict")) o["verdict"] = a.verdict;
        return o;
    }
    json o = {{"ok", false}, {"verdict", a.verdict}, {"port", a.port}};
    if (!a.serial.empty()) o["Dremo_Serial"] = a.serial;
    o["LastErrorText"] = a.reason;
    if (!a.uuid.empty()) o["run"] = a.uuid;
    if (!a.reportPath.empty()) o["report"] = a.reportPath;
    return o;
}

} // namespace

int RunStation(const Command& cmd) {
    const auto& inv = cmd.inv();
    const bool all = inv.options.count("--all") > 0;
    if (all && !inv.ports.empty()) return cmd.Usage("--all and --port do not go together");
    if (inv.options.count("--station-child") || inv.options.count("--run-uuid"))
        return cmd.Usage("a station child serves one port");
    int stallSeconds = kDefaultStallSeconds;
    if (inv.options.count("--stall-limit")) {
        const auto v = ParseSigned(Option(cmd, "--stall-limit"), 1, 86400);
        if (!v) return cmd.Usage("--stall-limit is a number of seconds, 1 to 86400");
        stallSeconds = static_cast<int>(*v);
    }
    if (!VoltageCommand(cmd)) return cmd.Usage("--volts is 3.3 or 5");
    const std::string planArg = Option(cmd, "--plan");
    if (planArg.empty()) return cmd.Usage("--plan PLAN.json is needed");
    {
        // Checked here as each child would check it, so a bad plan is one usage error, not N.
        Procedures::TCommissioningPlan plan;
        std::optional<Procedures::TConfigProfile> profile;
        std::string error;
        if (!Procedures::LoadPlanWithProfile(planArg, plan, profile, error)) return cmd.Usage(error);
    }
    const std::string station = Option(cmd, "--station", platform::ComputerName());
    const std::string operatorName = Option(cmd, "--operator", platform::UserName());

#ifdef TARVO_HAVE_RESULTS
    fs::path dbPath = platform::PathFromUtf8(Option(cmd, "--db"));
    if (dbPath.empty()) dbPath = Results::DefaultResultsPath();
    if (dbPath.empty()) return cmd.Usage("no data folder is known for the results database: give --db PATH");
    // Open before any child starts: the runs it would later mark interrupted are the dead
    // children's, never another station program's that still goes on.
    Results::TResultsStore store;
    std::string storeError;
    if (!store.Open(dbPath, storeError)) return cmd.Fail(storeError);
    std::string pushUrl, pushProblem;
    if (!CommissionPushUrl(cmd, pushUrl, pushProblem)) return cmd.Usage(pushProblem);
    const fs::path reportFolder = inv.options.count("--report")
                                      ? platform::PathFromUtf8(Option(cmd, "--report"))
                                      : store.Path().parent_path() / "reports";
#else
    if (inv.options.count("--db") || inv.options.count("--report") || inv.options.count("--push"))
        return cmd.Usage("this build keeps no results database and writes no reports");
#endif

    const std::string self = platform::OwnProgramPath();
    if (self.empty()) return cmd.Fail("this program cannot find its own file to start one per adapter");

    std::vector<std::string> ports = inv.ports;
    if (all) {
        std::vector<AdapterDiscovery::Rejection> rejected;
        for (const AdapterDiscovery::Result& found : AdapterDiscovery::FindAllAdapters({}, &rejected))
            ports.push_back(found.port.path);
        if (ports.empty()) {
            std::string reason = "no K310-7K adapter found";
            for (const auto& r : rejected)
                reason += "\n  " + AdapterDiscovery::RejectionText(r);
            return cmd.Fail(reason);
        }
    }
    {
        std::vector<std::string> sorted = ports;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return cmd.Usage("a port is given twice");
    }

    platform::CatchTerminationRequests();
    const bool plain = !cmd.json();
    TStationView view(plain && platform::StandardOutputIsTerminal(), !plain);
    std::vector<std::unique_ptr<TAdapterRun>> runs;
    for (const std::string& port : ports) {
        auto a = std::make_unique<TAdapterRun>();
        a->port = port;
#ifdef TARVO_HAVE_RESULTS
        a->uuid = Results::NewRunUuid();
#endif
        std::vector<std::string> args = {"commission", "--plan",    planArg,          "--port",
                                         port,         "--station", station,          "--operator",
                                         operatorName, "--json",    "--station-child"};
        for (const char* passed : {"--volts", "--db", "--report"})
            if (inv.options.count(passed)) args.insert(args.end(), {passed, Option(cmd, passed)});
#ifdef TARVO_HAVE_RESULTS
        if (!inv.options.count("--db")) args.insert(args.end(), {"--db", platform::Utf8FromPath(dbPath)});
        args.insert(args.end(), {"--run-uuid", a->uuid});
#endif
        std::string why;
        a->lastHeardMicros = platform::MonotonicMicros();
        a->lastHeardMs = Procedures::WallClockMs();
        if (!a->child.Start(self, args, why)) {
            a->done = true;
            a->verdict = Procedures::kVerdictFail;
            a->reason = why;
            a->outputOpen = a->errorOpen = false;
        }
        runs.push_back(std::move(a));
    }

#ifdef TARVO_HAVE_RESULTS
    // The station pushes for its children: at once for each run that ends, every minute meanwhile.
    TCommissionPush push(store.Path(), pushUrl);
#endif
    bool stopRequested = false;
    for (;;) {
        std::vector<platform::TChildProcess*> active;
        for (auto& a : runs)
            if (!a->done) active.push_back(&a->child);
        if (active.empty()) break;
        view.Draw(runs, false);
        platform::TChildProcess::WaitForAny(active, 100);
        if (!stopRequested && platform::TerminationRequested()) {
            stopRequested = true;
            for (auto& a : runs)
                if (!a->done) {
                    a->stopReason = "interrupted by a signal";
                    a->child.RequestStop();
                    a->killAtMicros = platform::MonotonicMicros() + kStopGraceMicros;
                }
        }
        const uint64_t now = platform::MonotonicMicros();
        for (auto& a : runs) {
            if (a->done) continue;
            if (a->outputOpen) {
                a->outputOpen = a->child.ReadOutput(a->pendingOutput);
                TakeLines(*a, view);
            }
            if (a->errorOpen) {
                a->errorOpen = a->child.ReadError(a->errorText);
                if (a->errorText.size() > kKeptErrorBytes)
                    a->errorText.erase(0, a->errorText.size() - kKeptErrorBytes);
            }
            // Heard from during this turn's reading: later than `now`.
            const uint64_t silentMicros = now > a->lastHeardMicros ? now - a->lastHeardMicros : 0;
            const uint64_t allowedMicros =
                (static_cast<uint64_t>(std::max(a->announcedWaitMs, 0)) + stallSeconds * 1000ULL) * 1000ULL;
            if (a->stopReason.empty() && !a->Finished() && silentMicros > allowedMicros) {
                a->stopReason = "no progress for " + std::to_string(silentMicros / 1'000'000) + " s" +
                                (a->step.empty() ? std::string() : " in step " + a->step) +
                                " (more than the step's wait and the stall limit of " +
                                std::to_string(stallSeconds) + " s); its program was ended";
                // Killed, not asked: a program that was stuck finds its exchange timed out when it
                // goes on, and would fail the encoder for the host's fault.
                a->child.Kill();
            }
            if (a->killAtMicros && now > a->killAtMicros) a->child.Kill();
            if (a->outputOpen || a->errorOpen || !a->child.Exited()) {
                // Streams closed but still running (it closed them itself): ended in time by the stall rule.
                continue;
            }
            a->done = true;
            if (a->Finished()) {
                a->verdict = a->result.value("verdict", "");
                if (a->verdict.empty()) {
                    // It ended before its run began (no adapter on that port, say): no encoder was tested.
                    a->verdict = Procedures::kVerdictFail;
                    a->reason = a->result.value("LastErrorText", "it ended without a verdict");
                } else {
                    a->reason = a->result.value("LastErrorText", "");
                    // A verdict the station could not record is said with it.
                    if (const std::string store = a->result.value("storeError", "");
                        !store.empty() && a->reason.find(store) == std::string::npos)
                        a->reason += (a->reason.empty() ? "" : "; ") + store;
                    // Ended on the supervisor's request: why it asked comes first.
                    if (!a->stopReason.empty() && a->reason != a->stopReason)
                        a->reason = a->stopReason + (a->reason.empty() ? "" : "; the run says: " + a->reason);
                }
                view.Changed(*a, "verdict: " + a->verdict);
#ifdef TARVO_HAVE_RESULTS
                push.Kick();
#endif
                continue;
            }
            // Died or was ended without a result: the run is INTERRUPTED, and says why.
            a->verdict = Procedures::kVerdictInterrupted;
            std::string lastWords = a->errorText;
            while (!lastWords.empty() && (lastWords.back() == '\n' || lastWords.back() == '\r'))
                lastWords.pop_back();
            if (const auto nl = lastWords.rfind('\n'); nl != std::string::npos) lastWords.erase(0, nl + 1);
            a->reason = !a->stopReason.empty()
                            ? a->stopReason
                            : "the program serving " + a->port + " ended without a verdict (" +
                                  a->child.ExitText() + ")" +
                                  (lastWords.empty() ? std::string() : ": " + lastWords);
#ifdef TARVO_HAVE_RESULTS
            Procedures::TCommissioningRunRecord header;
            header.Uuid = a->uuid;
            header.Station = station;
            header.Operator = operatorName;
            header.AdapterPort = a->port;
            header.SerialNumber = a->serial;
            header.PlanName = planArg;
            header.StartMs = a->lastHeardMs;
            bool changed = false;
            std::string error;
            if (!store.InterruptRun(header, a->reason, a->lastHeardMs, changed, error)) {
                a->reason += "; " + error;
            } else if (changed) {
                Procedures::TCommissioningRunRecord whole;
                if (!store.LoadRun(a->uuid, whole, error) ||
                    !Results::WriteReport(whole, platform::Utf8FromPath(reportFolder), a->reportPath,
                                          error)) {
                    a->reportPath.clear();
                    a->reason += "; its report could not be written: " + error;
                }
            }
#endif
            view.Changed(*a, "verdict: " + a->verdict + " (" + a->reason + ")");
#ifdef TARVO_HAVE_RESULTS
            push.Kick();
#endif
        }
        if (view.Lost()) {
            for (auto& a : runs)
                if (!a->done && a->stopReason.empty()) {
                    a->stopReason = "the output could not be written";
                    a->child.RequestStop();
                    a->killAtMicros = platform::MonotonicMicros() + kStopGraceMicros;
                }
        }
    }
    view.Draw(runs, true);

#ifdef TARVO_HAVE_RESULTS
    std::string pushText;
    const bool pushed = push.Finish(pushText);
#endif
    bool everyPassed = true;
    int passed = 0, failed = 0, interrupted = 0;
    for (const auto& a : runs) {
        if (a->verdict == Procedures::kVerdictPass && a->result.value("ok", false))
            ++passed;
        else if (a->verdict == Procedures::kVerdictInterrupted)
            ++interrupted, everyPassed = false;
        else
            ++failed, everyPassed = false;
    }
    bool outputLost = view.Lost();
    if (cmd.json()) {
        for (const auto& a : runs) {
            const json o = ResultOf(*a);
            std::printf("%s\n", o.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        }
        if (!FlushOutput()) outputLost = true;
    } else {
        for (const auto& a : runs) {
            const json o = ResultOf(*a);
            view.Print(a->port + " " + (a->serial.empty() ? o.value("Dremo_Serial", "-") : a->serial) +
                       " verdict: " + a->verdict);
            if (!a->reason.empty()) view.Print("  why: " + a->reason);
            if (o.contains("run")) view.Print("  run: " + o.value("run", ""));
            if (o.contains("report")) view.Print("  report: " + o.value("report", ""));
        }
        view.Print(std::string("verdict: ") + (everyPassed ? "PASS" : "FAIL") + " (" +
                   std::to_string(runs.size()) + " encoders: " + std::to_string(passed) + " passed, " +
                   std::to_string(failed) + " failed, " + std::to_string(interrupted) + " interrupted)");
#ifdef TARVO_HAVE_RESULTS
        view.Print("database: " + platform::Utf8FromPath(store.Path()));
        if (push.Active() && pushed) view.Print("pushed: " + pushText);
#endif
        outputLost = outputLost || view.Lost();
    }
#ifdef TARVO_HAVE_RESULTS
    if (push.Active() && !pushed) std::fprintf(stderr, "tarvo-cli: %s\n", TerminalText(pushText).c_str());
#endif
    if (outputLost) return kExitFailure;
    return everyPassed ? kExitOk : kExitFailure;
}

} // namespace cli
