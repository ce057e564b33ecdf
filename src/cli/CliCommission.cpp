// commission: a commissioning plan run on the connected encoder, step by step, to a verdict, a
// record in the results store and a report.
#include "CliCommission.h"

#include "CliLinePush.h"
#include "CliOutput.h"
#include "CliProcedures.h"
#include "Clock.h"
#include "Commissioning.h"
#include "FiguresText.h"
#include "K310_BiSS_bidirectional.h"
#include "StandardDescriptors.h"
#include "SystemInfo.h"
#include "TerminationRequests.h"
#include "VelcorTraffic.h"
#ifdef TARVO_HAVE_RESULTS
#include "ResultsStore.h"
#include "RunRecorder.h"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace cli {

namespace {

namespace fs = std::filesystem;
namespace shared = K310_BiSS_bidirectional;
using json = nlohmann::ordered_json;

// What the terminal shows while a step runs: the step, a bar of its progress, redrawn in place.
class TProgressLine {
public:
    // With terminal false, Show and Clear write nothing, so piped output gets no control
    // sequences.
    explicit TProgressLine(bool terminal) : terminal_(terminal) {}

    void Show(const std::string& step, double fraction) {
        if (!terminal_) return;
        constexpr int kWidth = 24;
        // The bar is 24 characters: a fraction of 0.5 fills 12 with '#' and pads the rest with
        // '.'; the clamp keeps a fraction outside 0..1 from making a negative or overlong bar,
        // while the percent is not clamped.
        const int filled = static_cast<int>(fraction * kWidth + 0.5);
        std::string bar(static_cast<size_t>(std::clamp(filled, 0, kWidth)), '#');
        bar.resize(kWidth, '.');
        const int percent = static_cast<int>(fraction * 100 + 0.5);
        // The line is only redrawn when the step or the whole percent changes.
        if (step == last_ && percent == lastPercent_) return;
        last_ = step, lastPercent_ = percent;
        // "\r" returns to the line's start and "\033[K" erases to its end, so each drawing
        // overwrites the previous one in place.
        std::printf("\r\033[K%s [%s] %3d %%", TerminalText(step).c_str(), bar.c_str(), percent);
        std::fflush(stdout);
        shown_ = true;
    }
    // Erases the bar only if one is on screen, and forgets the last step and percent so the next
    // Show draws even an unchanged state.
    void Clear() {
        if (terminal_ && shown_) std::printf("\r\033[K");
        shown_ = false;
        last_.clear();
        lastPercent_ = -1;
    }

private:
    bool terminal_;
    bool shown_ = false;
    std::string last_;
    int lastPercent_ = -1;
};

// What a station's supervisor reads from this program when it runs one of several adapters: one
// JSON object per line (the run's identity, the step in progress, each step's verdict), the last
// one the run's result as --json prints it. A progress line comes at least every half second and
// announces a longer wait, so a silence beyond the announced wait means the program is stuck.
class TStationEvents {
public:
    explicit TStationEvents(bool on) : on_(on) {}

    void Started(const Procedures::TCommissioningRunRecord& record) {
        Emit({{"event", "started"},
              {"run", record.Uuid},
              {"Dremo_Serial", record.SerialNumber},
              {"Dremo_PartNumber", record.PartNumber}});
    }
    // A progress event is suppressed only when step and percent are unchanged, the announced wait
    // is under 500 ms and the last event is under 500 ms old; a wait of 500 ms or more is always
    // announced, so a supervisor knows how long silence is expected.
    void Progress(const std::string& step, double fraction, int waitMs) {
        if (!on_) return;
        const uint64_t now = platform::MonotonicMicros();
        const int percent = static_cast<int>(fraction * 100 + 0.5);
        if (step == lastStep_ && percent == lastPercent_ && waitMs < kQuietMs &&
            now - lastMicros_ < kQuietMs * 1000ULL)
            return;
        lastStep_ = step, lastPercent_ = percent, lastMicros_ = now;
        Emit({{"event", "progress"}, {"step", step}, {"percent", percent}, {"waitMs", waitMs}});
    }
    void StepEnded(const Procedures::TCommissioningStepRecord& step, size_t total) {
        Emit({{"event", "step"},
              {"step", std::to_string(step.Order) + "/" + std::to_string(total) + " " + step.Name},
              {"verdict", step.Verdict}});
    }
    bool Lost() const { return lost_; }

private:
    static constexpr int kQuietMs = 500;
    // Once a write or flush fails, nothing more is emitted, and Lost lets the run loop stop the
    // run.
    void Emit(const json& event) {
        if (!on_ || lost_) return;
        // The error handler's replace mode puts replacement characters for invalid UTF-8 instead
        // of throwing from dump.
        std::printf("%s\n", event.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        if (!FlushOutput()) lost_ = true;
    }

    bool on_;
    bool lost_ = false;
    std::string lastStep_;
    int lastPercent_ = -1;
    uint64_t lastMicros_ = 0;
};

} // namespace

// Returns the option's value when it was given, otherwise the fallback.
std::string Option(const Command& cmd, const char* name, const std::string& fallback) {
    const auto it = cmd.inv().options.find(name);
    return it == cmd.inv().options.end() ? fallback : it->second;
}

const char* const kCommissionUsage =
    "Usage: tarvo-cli commission --plan PLAN.json [--operator NAME] [--station NAME] [--db PATH]\n"
    "                           [--report DIR] [--volts 3.3|5] [--port PATH | --all] [--push URL]\n"
    "                           [--json]\n"
    "\n"
    "Runs a commissioning plan on the connected encoder: identifies it, then runs the plan's\n"
    "steps in order (identify, apply-profile, self-calibration, noise, error-map, air-gap,\n"
    "signal-level, power-cycling, diagnostics, save, final-read), each held against the plan's\n"
    "limits. A step runs only when the ones before it passed, unless the plan says\n"
    "\"continue-on-fail\"; the others are SKIPPED. A failed reading is never a sample; a lost port\n"
    "ends the run. The profile a plan names is read relative to the plan's folder.\n"
    "Output: one line per step when it starts ('step N/M NAME', a progress bar on a terminal),\n"
    "then 'step N/M NAME: PASS|FAIL|SKIPPED' with its 'figures:', 'limits:' and 'why:' lines, and\n"
    "at the end 'verdict: PASS|FAIL|INTERRUPTED' (with 'why:'), 'run: UUID', 'database: PATH'\n"
    "and 'report: FILE'. With --json one object with the run and its steps.\n"
    "Each step is committed to the results database when it ends (--db PATH; default\n"
    "results.sqlite in the user's data folder), so a crash loses at most the step in progress and\n"
    "the run is marked INTERRUPTED; the report, one self-contained HTML file named from the\n"
    "serial number and the start, goes into DIR (--report; default: 'reports' beside the\n"
    "database). A database or report that cannot be written fails the run.\n"
    "  --operator NAME  who runs it (default: the user's name)\n"
    "  --station NAME   the test station (default: the computer's name)\n"
    "  --volts 3.3|5    the encoder's supply, switched on before the run (default 5)\n"
    "  --push URL       the line's PostgreSQL database (default: TARVO_RESULTS_URL when set): each\n"
    "                   finished run is pushed there at once, and every minute while the run goes\n"
    "                   on ('pushed: ...'); a push that fails is said on stderr and the run waits in\n"
    "                   the station's database for the next push (see 'tarvo-cli results push')\n"
    "A bad plan or profile (not JSON, an unknown step or key, a value of the wrong type or out of\n"
    "range) is named by its JSON path and exits 2 before anything is sent. Ctrl+C ends the run\n"
    "as INTERRUPTED.\n"
    "Several adapters at once (--all, or --port given more than once):\n"
    "  --all            every K310-7K adapter found, one encoder each\n"
    "  --stall-limit S  end an adapter's run that shows no progress for S seconds beyond the wait\n"
    "                   its step announced (default 60)\n"
    "Each adapter is served by a tarvo-cli of its own, all storing into the same database. The\n"
    "terminal shows a line per adapter (port, serial number, the step, the verdict so far), then\n"
    "each encoder's verdict, run and report and 'verdict: PASS|FAIL (N encoders: ...)'; --json\n"
    "prints one object per encoder, a line each. A run whose program dies or stalls is ended and\n"
    "recorded INTERRUPTED, with its report; the others go on.\n"
    "Exit status: 0 only for PASS (of every encoder), 1 otherwise, 2 for bad usage.\n";

// Checks arguments, plan, store and line URL before anything reaches an adapter, then powers the
// encoder and steps the run to its end, printing and storing each step as it ends.
int RunCommission(const Command& cmd) {
    if (!cmd.inv().positional.empty()) return cmd.Usage("commission takes no arguments");
    // Several adapters are served by RunStation; everything below handles a single adapter.
    if (cmd.inv().options.count("--all") || cmd.inv().ports.size() > 1) return RunStation(cmd);
    if (cmd.inv().options.count("--stall-limit"))
        return cmd.Usage("--stall-limit goes with --all or several --port");
    // Run for a station that drives several adapters: events as JSON lines on standard output.
    const bool child = cmd.inv().options.count("--station-child") > 0;
    const auto voltage = VoltageCommand(cmd);
    if (!voltage) return cmd.Usage("--volts is 3.3 or 5");
    const std::string planArg = Option(cmd, "--plan");
    if (planArg.empty()) return cmd.Usage("--plan PLAN.json is needed");
    // The plan and its profile are checked whole before anything is sent, as in the window.
    Procedures::TCommissioningPlan plan;
    Procedures::TVelcorTraffic traffic;
    std::string error, planText;
    // A bad plan or profile is reported as bad usage with the loader's error.
    if (!Procedures::LoadPlanWithProfile(planArg, plan, traffic.Profile, error, &planText))
        return cmd.Usage(error);

    Procedures::TCommissioningRunRecord record;
    record.Operator = Option(cmd, "--operator", platform::UserName());
    record.Station = Option(cmd, "--station", platform::ComputerName());
    Procedures::RecordProfile(record, traffic.Profile);

#ifdef TARVO_HAVE_RESULTS
    // The store first: a run that could not be recorded is not started.
    fs::path dbPath = platform::PathFromUtf8(Option(cmd, "--db"));
    if (dbPath.empty()) dbPath = Results::DefaultResultsPath();
    if (dbPath.empty()) return cmd.Usage("no data folder is known for the results database: give --db PATH");
    Results::TRunRecorder recorder;
    // The report folder is only passed when --report was given; an empty path is passed otherwise.
    if (!recorder.Open(dbPath,
                       cmd.inv().options.count("--report") ? platform::PathFromUtf8(Option(cmd, "--report"))
                                                           : fs::path(),
                       error))
        return cmd.Fail(error);
    // The line's URL is checked before anything is sent; a station child leaves the pushing to
    // its station.
    std::string pushUrl, pushProblem;
    if (!child && !CommissionPushUrl(cmd, pushUrl, pushProblem)) return cmd.Usage(pushProblem);
    TCommissionPush push(recorder.DatabasePath(), pushUrl);
    recorder.Prepare(record, planText);
    // The station names the run before it starts, so it can record it should this program die.
    if (const std::string uuid = Option(cmd, "--run-uuid"); !uuid.empty()) {
        if (!Results::IsRunUuid(uuid)) return cmd.Usage("--run-uuid is a UUID");
        record.Uuid = uuid;
    }
#else
    if (cmd.inv().options.count("--db") || cmd.inv().options.count("--report") ||
        cmd.inv().options.count("--push"))
        return cmd.Usage("this build keeps no results database and writes no reports");
#endif

    // From here a signal ends the run at its next step instead of the program at once.
    platform::CatchTerminationRequests();
    AdapterDiscovery::Result found;
    int exit = 0;
    // Prepare reports its own failures and leaves the exit status in exit.
    if (!Prepare(cmd, false, &exit, &found)) return exit;
    record.AdapterPort = found.port.path;
    record.AdapterSerial = found.SerijskaK310;
    record.AdapterVersion = found.K310Version;
    // The encoder is commissioned powered, whatever the adapter was left at.
    std::string problem;
    // The supply is switched on at the chosen voltage before the run; a failure ends the command
    // before any step.
    if (!SupplyOn(*voltage, &problem)) return cmd.Fail(problem);

    const bool plain = !cmd.json();
    const size_t total = plan.Steps.size();
    // The progress bar is drawn only for plain output on a terminal.
    TProgressLine bar(plain && platform::StandardOutputIsTerminal());
    bool outputLost = false;
    // Prints a plain-text line after erasing the bar, so lines never mix with it; after a failed
    // flush nothing more is printed and the loop below stops the run.
    auto print = [&](const std::string& text) {
        if (!plain || outputLost) return;
        bar.Clear();
        std::printf("%s\n", TerminalText(text).c_str());
        if (!FlushOutput()) outputLost = true;
    };
    TStationEvents events(child);
    // Each ended step goes to the station events, the store and the terminal, in that order.
    auto stepEnded = [&](const Procedures::TCommissioningStepRecord& step,
                         const std::vector<Procedures::TCommissioningSeries>& series) {
        events.StepEnded(step, total);
#ifdef TARVO_HAVE_RESULTS
        recorder.StepEnded(record.Uuid, step, series);
#else
        (void)series;
#endif
        print("step " + std::to_string(step.Order) + "/" + std::to_string(total) + " " + step.Name + ": " +
              step.Verdict);
        if (step.Verdict == Procedures::kVerdictSkipped) return;
        // As a person reads them; --json and the database keep the JSON.
        if (step.Figures != "{}") print("  figures: " + Procedures::ReadableFigures(step.Figures));
        if (step.Limits != "{}") print("  limits: " + Procedures::ReadableFigures(step.Limits));
        if (!step.Message.empty()) print("  why: " + step.Message);
    };
    auto progress = [&](const std::string& line) { print("step " + line); };

    Procedures::TCommissioningRun run(plan, traffic, record, stepEnded, progress);
#ifdef TARVO_HAVE_RESULTS
    // The engine says when the run has its identity, always before its first step is recorded.
    run.Started = [&] {
        recorder.Begin(record);
        events.Started(record);
    };
#else
    run.Started = [&] { events.Started(record); };
#endif
    // Start takes the first step and Step each next one until the engine reports Done; the checks
    // below can stop the run between steps.
    for (Procedures::TNextStep next = run.Start(); !next.Done; next = run.Step()) {
#ifdef TARVO_HAVE_RESULTS
        if (!recorder.Problem().empty()) {
            run.Stop(Results::StoreFailureReason(recorder.Problem()));
            break;
        }
#endif
        // The label is 1-based: CurrentStep 2 of a 5-step plan shows as "3/5 NAME".
        if (run.Running() && run.CurrentStep() < total)
            bar.Show(std::to_string(run.CurrentStep() + 1) + "/" + std::to_string(total) + " " +
                         Procedures::PlanStepName(plan.Steps[run.CurrentStep()].Kind),
                     run.StepProgress());
        if (run.Running() && run.CurrentStep() < total)
            events.Progress(std::to_string(run.CurrentStep() + 1) + "/" + std::to_string(total) + " " +
                                Procedures::PlanStepName(plan.Steps[run.CurrentStep()].Kind),
                            run.StepProgress(), next.WaitMs);
        if (outputLost || events.Lost()) {
            run.Stop("the output could not be written");
            break;
        }
        // A positive wait sleeps unless a termination request comes; a zero wait only polls for
        // one.
        if (next.WaitMs > 0 ? platform::SleepUnlessTerminated(static_cast<uint32_t>(next.WaitMs))
                            : platform::TerminationRequested()) {
            run.Stop("interrupted by a signal");
            break;
        }
    }
    bar.Clear();

#ifdef TARVO_HAVE_RESULTS
    // Finish runs after the loop however it ended, so stopped and interrupted runs are recorded
    // and reported too.
    recorder.Finish(record);
    const std::string storeError = recorder.Problem();
    const std::string reportPath = recorder.ReportPath();
    // The run is in the station's database whatever the line says: a push that fails is told,
    // and the run waits for the next one.
    std::string pushText;
    const bool pushed = push.Finish(pushText);
#else
    const std::string storeError, reportPath;
#endif
    // A run passes only with a PASS verdict and no store problem.
    const bool passed = record.Verdict == Procedures::kVerdictPass && storeError.empty();
    if (cmd.json()) {
        json steps = json::array();
        for (const auto& s : record.Steps) {
            json step = {{"order", s.Order}, {"name", s.Name}, {"verdict", s.Verdict}};
            if (!s.Message.empty()) step["message"] = s.Message;
            // With exceptions off, figures or limits that are not valid JSON become a discarded
            // value instead of throwing.
            step["figures"] = json::parse(s.Figures, nullptr, false);
            step["limits"] = json::parse(s.Limits, nullptr, false);
            steps.push_back(step);
        }
        json o = {{"ok", passed},
                  {"verdict", record.Verdict},
                  {"plan", record.PlanName},
                  {"station", record.Station},
                  {"operator", record.Operator},
                  {"port", record.AdapterPort},
                  {"EncoderType", record.EncoderType},
                  {"Dremo_PartNumber", record.PartNumber},
                  {"Dremo_Serial", record.SerialNumber},
                  {"steps", steps}};
        if (!record.VerdictReason.empty()) o["LastErrorText"] = record.VerdictReason;
        if (!record.Uuid.empty()) o["run"] = record.Uuid;
#ifdef TARVO_HAVE_RESULTS
        o["db"] = platform::Utf8FromPath(recorder.DatabasePath());
#endif
        if (!reportPath.empty()) o["report"] = reportPath;
        if (!storeError.empty()) o["storeError"] = storeError;
#ifdef TARVO_HAVE_RESULTS
        if (push.Active()) {
            o["pushed"] = pushed;
            if (!pushed) o["pushError"] = pushText;
        }
#endif
        std::printf("%s\n", o.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        print("verdict: " + record.Verdict);
        if (!record.VerdictReason.empty()) print("why: " + record.VerdictReason);
        if (!record.Uuid.empty()) print("run: " + record.Uuid);
#ifdef TARVO_HAVE_RESULTS
        print("database: " + platform::Utf8FromPath(recorder.DatabasePath()));
#endif
        if (!reportPath.empty()) print("report: " + reportPath);
#ifdef TARVO_HAVE_RESULTS
        if (push.Active() && pushed) print("pushed: " + pushText);
#endif
    }
#ifdef TARVO_HAVE_RESULTS
    // A failed push goes to stderr; the run stays in the station's database for a later push.
    if (push.Active() && !pushed) std::fprintf(stderr, "tarvo-cli: %s\n", TerminalText(pushText).c_str());
#endif
    if (!storeError.empty()) std::fprintf(stderr, "tarvo-cli: %s\n", TerminalText(storeError).c_str());
    // Lost output fails the command even when the run passed.
    if (outputLost) return kExitFailure;
    return passed ? kExitOk : kExitFailure;
}

} // namespace cli
