// The results store's speed against its targets: storing one run (its header, eight steps each
// with an error map of 512 points, its verdict; every commit flushed to the disk) within 5 ms, and
// finding one encoder's runs among 100,000 within 20 ms, through the store and through the whole
// 'tarvo-cli results list --serial S' process (start, open, query, print, exit).
// Then the line's summary of those 100,000 runs, each given seven steps: loading them with their
// steps in one pass against LoadRun per run (measured on a sample, scaled up), building the
// summary, writing its page, and the whole 'tarvo-cli results summary' process.
// The store lies in the folder given as the first argument (default: the current one), so the
// figures are those of a real disk, not of a memory file system. Prints figures and ratios
// (figure / target, at most 1 meets the target); asserts nothing.
#include "ResultsStore.h"
#include "SampleRun.h"
#include "Summary.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Declared here so that each posix_spawn call passes the bench's own environment on to tarvo-cli.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, which wall-clock changes do not move, and returns fractional
// milliseconds.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value so that sorting leaves the caller's copy untouched. With an even count
// it picks the upper middle: {3, 1, 2, 4} sorts to 1, 2, 3, 4, and index 2 gives 3. An empty
// vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The ratio is the figure over its target. For example, 4 ms against a 5 ms target prints 0.800,
// which meets the target.
void Report(const char* what, double ms, double targetMs) {
    std::printf("%-52s %9.3f ms   target %5.1f ms   ratio %.3f\n", what, ms, targetMs, ms / targetMs);
}

// These two constants give 10,000 encoders, SN-000000 to SN-009999, each with 10 runs.
constexpr int kRuns = 100000;
constexpr int kRunsPerSerial = 10;

// The number is zero-padded to six digits, so 42 becomes "SN-000042".
std::string SerialOf(int encoder) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "SN-%06d", encoder);
    return buffer;
}

// 100,000 finished runs of 10,000 encoders in one transaction, straight through SQLite into the
// store's own tables (the store commits each step, which is what a station wants and what would
// make this fill take minutes).
bool Fill(const fs::path& db) {
    // The runs table must already exist, because main opens a store on this file first and that
    // store creates the tables.
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    // With a single transaction the disk syncs once, at COMMIT, instead of once per row.
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        h,
        "INSERT INTO runs (uuid, serial_number, part_number, verdict, verdict_reason, plan_name, "
        "plan_hash, station, operator, adapter_port, adapter_serial, adapter_version, encoder_type, "
        "layout, firmware, profile_name, profile_json, start_ms, end_ms) VALUES (?1, ?2, "
        "'VK766-0A18B-0100', ?3, '', 'quick', 'hash', 'bench-3', 'M. Novak', '/dev/ttyACM0', "
        "'SN0042', 'K310-7K v1.09', 1, 'legacy', '2.07', 't1', '{}', ?4, ?4 + 60000)",
        -1, &s, nullptr);
    const int64_t t0 = 1767225600000; // 2026-01-01
    for (int i = 0; i < kRuns; ++i) {
        char uuid[40];
        // The last group is i itself, so every uuid is distinct whatever the first group turns out
        // to be.
        std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", i * 2654435761u, i);
        // Run i belongs to encoder i % 10,000, so one encoder's 10 runs lie 10,000 rows apart. For
        // example, encoder 5 owns runs 5, 10005, 20005 and so on.
        const std::string serial = SerialOf(i % (kRuns / kRunsPerSerial));
        // SQLITE_TRANSIENT makes SQLite copy the text, because uuid and serial change or die
        // before the next row is stepped.
        sqlite3_bind_text(s, 1, uuid, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, serial.data(), static_cast<int>(serial.size()), SQLITE_TRANSIENT);
        // Runs 0, 7, 14 and so on fail, which is 14,286 of the 100,000. The literals live for the
        // whole program, so SQLITE_STATIC is enough.
        sqlite3_bind_text(s, 3, i % 7 == 0 ? "FAIL" : "PASS", -1, SQLITE_STATIC);
        // Starts are 90 s apart and each run ends 60 s after its start, so no two runs overlap.
        sqlite3_bind_int64(s, 4, t0 + int64_t(i) * 90000);
        if (sqlite3_step(s) != SQLITE_DONE) return false;
        // Reset lets the same prepared statement be stepped again. All four parameters are bound
        // afresh on every pass.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // The function succeeds only when the commit succeeds, since the rows before it are not yet on
    // disk.
    const bool ok = sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

// Seven steps per run, with the noise and error-map figures and limits the engine records: every
// seventh run fails its noise step, as every seventh run has failed.
bool FillSteps(const fs::path& db) {
    // Each INSERT … SELECT adds one step to every run, so seven statements write 700,000 rows. The
    // CASE fails step 3 exactly in the runs whose verdict is FAIL.
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        h,
        "INSERT INTO steps (run_id, step_order, name, verdict, message, figures_json, "
        "limits_json, start_ms, end_ms) SELECT id, ?1, ?2, CASE WHEN verdict = 'FAIL' AND ?1 = 3 "
        "THEN 'FAIL' ELSE 'PASS' END, '', ?3, ?4, start_ms, start_ms + 1000 FROM runs",
        -1, &s, nullptr);
    // Each entry holds a name, its figures and its limits, bound to ?2, ?3 and ?4. The table's
    // order matters: "noise" comes third, so it gets step_order 3, which is the order the CASE
    // fails.
    const char* const steps[][3] = {
        {"identify", R"({"type":1,"layout":"legacy"})", R"({"type":1})"},
        {"apply-profile", R"({"profile":"t1","registers":{}})", "{}"},
        {"noise",
         R"({"samples":1000,"six_sigma":4.6,"spread":5,"mean":0.01,"standard_deviation":0.77,"signal_level":1450})",
         R"({"six_sigma_max":10,"signal_level_min":600,"signal_level_max":4000})"},
        {"error-map", R"({"entries":512,"minimum":-190,"maximum":212,"peak_to_peak":402})",
         R"({"peak_to_peak_max":1000})"},
        {"signal-level", R"({"readings":10,"minimum":1440,"maximum":1460,"mean":1450})",
         R"({"min":600,"max":4000})"},
        {"diagnostics", R"({"sensor_temperature":31.5})", R"({"sensor_temperature_min":-20})"},
        {"final-read", R"({"readings":3})", "{}"},
    };
    for (int i = 0; i < 7; ++i) {
        sqlite3_bind_int(s, 1, i + 1);
        for (int c = 0; c < 3; ++c)
            sqlite3_bind_text(s, c + 2, steps[i][c], -1, SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) return false;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    const bool ok = sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

// The argument strings are copied because posix_spawn wants char*, and data() of a const string
// gives const char*. The time covers spawning, the whole child process and reaping it.
double RunProcessMs(const std::vector<std::string>& args, bool& ok) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to /dev/null, so its printing is still done and still timed but
    // never reaches the terminal. stderr stays shared with the bench.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a usable path.
    ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (ok) ::waitpid(pid, &status, 0);
    const double ms = MsSince(start);
    // The call counts as failed when the spawn failed, when the child was killed by a signal, or
    // when it exited with a non-zero status.
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const fs::path folder = base / "bench-results-store";
    // The folder is cleared first so that files from an earlier bench run cannot change the
    // figures.
    fs::remove_all(folder);
    std::string error;

    // ---- storing runs
    {
        Results::TResultsStore store;
        if (!store.Open(folder / "store.sqlite", error)) {
            std::fprintf(stderr, "bench_results: %s\n", error.c_str());
            return 1;
        }
        // A single error-map JSON text is built once and reused for every step of every run.
        const std::string errorMap = results_test::JsonNumbers(results_test::ErrorMapValues());
        constexpr int kStored = 40;
        std::vector<double> times;
        // The loop runs two extra times whose timings are dropped, so times holds exactly kStored
        // entries and the mean divides by kStored.
        for (int n = 0; n < kStored + 2; ++n) {
            auto run =
                results_test::SampleRun(Results::NewRunUuid(), SerialOf(n), 1767225600000 + n * 60000, 8);
            // The timer spans BeginRun to FinishRun, which includes every commit that one run
            // makes.
            const auto start = Clock::now();
            bool ok = store.BeginRun(run, error);
            for (const auto& step : run.Steps)
                ok = ok && store.AddStep(run.Uuid, step, {{step.Order, "error-map", errorMap}}, error);
            ok = ok && store.FinishRun(run.Uuid, "PASS", "", run.EndMs, error);
            if (!ok) {
                std::fprintf(stderr, "bench_results: %s\n", error.c_str());
                return 1;
            }
            if (n >= 2) times.push_back(MsSince(start)); // the first two warm the file up
        }
        double sum = 0;
        for (const double t : times)
            sum += t;
        std::printf("storing a run: header, 8 steps each with a 512-point error map, verdict (%d runs)\n",
                    kStored);
        Report("  mean", sum / kStored, 5.0);
        Report("  median", Median(times), 5.0);
    }

    // ---- finding one encoder's runs among 100,000
    const fs::path db = folder / "100k.sqlite";
    {
        // This store is opened and closed only to create the file with the store's tables. The
        // scope closes it before Fill opens its own connection.
        Results::TResultsStore store;
        if (!store.Open(db, error)) {
            std::fprintf(stderr, "bench_results: %s\n", error.c_str());
            return 1;
        }
    }
    const auto fillStart = Clock::now();
    if (!Fill(db)) {
        std::fprintf(stderr, "bench_results: filling the store failed\n");
        return 1;
    }
    std::printf("a store of %d runs (%d encoders) filled in %.1f s, %.1f MB\n", kRuns, kRuns / kRunsPerSerial,
                MsSince(fillStart) / 1000, static_cast<double>(fs::file_size(db)) / 1e6);
    {
        Results::TResultsStore store;
        const auto openStart = Clock::now();
        // MustExist makes a missing file an error instead of a new, empty store. The open is timed
        // as part of the figures.
        if (!store.Open(db, Results::OpenMode::MustExist, error)) {
            std::fprintf(stderr, "bench_results: %s\n", error.c_str());
            return 1;
        }
        const double openMs = MsSince(openStart);
        std::vector<double> times;
        size_t found = 0;
        for (int i = 0; i < 200; ++i) {
            Results::TRunFilter filter;
            // Stepping by 37 modulo 10,000 spreads the 200 queries over different encoders. Each
            // encoder has 10 runs, so found / 200 should print 10.
            filter.SerialNumber = SerialOf((i * 37) % (kRuns / kRunsPerSerial));
            std::vector<Procedures::TCommissioningRunRecord> runs;
            const auto start = Clock::now();
            if (!store.ListRuns(filter, runs, error)) {
                std::fprintf(stderr, "bench_results: %s\n", error.c_str());
                return 1;
            }
            times.push_back(MsSince(start));
            found += runs.size();
        }
        std::printf("one encoder's runs among %d (%zu runs found per query)\n", kRuns, found / 200);
        Report("  opening the store", openMs, 20.0);
        Report("  ListRuns(serial), median of 200", Median(times), 20.0);
    }
    {
        std::vector<double> times;
        bool allOk = true;
        for (int i = 0; i < 15; ++i) {
            bool ok = false;
            // The 15 serials are i × 101, running from SN-000000 to SN-001414.
            times.push_back(RunProcessMs(
                {TARVO_CLI_PATH, "results", "list", "--serial", SerialOf(i * 101), "--db", db.string()}, ok));
            allOk = allOk && ok;
        }
        if (!allOk) std::printf("  (tarvo-cli results list failed)\n");
        Report("  tarvo-cli results list --serial S, median of 15", Median(times), 20.0);
        bool ok = false;
        // This gives the cost of starting and ending the process alone, to set against the list
        // command's time.
        Report("  (tarvo-cli --version, the process alone)", RunProcessMs({TARVO_CLI_PATH, "--version"}, ok),
               20.0);
    }

    // ---- the line's summary of the 100,000 runs
    const auto stepsStart = Clock::now();
    // Steps are added only after the list timings, so those timings were taken on a store of bare
    // runs.
    if (!FillSteps(db)) {
        std::fprintf(stderr, "bench_results: giving the runs their steps failed\n");
        return 1;
    }
    std::printf("the %d runs given 7 steps each in %.1f s, %.1f MB\n", kRuns, MsSince(stepsStart) / 1000,
                static_cast<double>(fs::file_size(db)) / 1e6);
    {
        Results::TResultsStore store;
        if (!store.Open(db, Results::OpenMode::MustExist, error)) {
            std::fprintf(stderr, "bench_results: %s\n", error.c_str());
            return 1;
        }
        std::vector<Procedures::TCommissioningRunRecord> runs;
        auto start = Clock::now();
        // The empty filter loads every run.
        if (!store.LoadRunsWithSteps({}, runs, error)) {
            std::fprintf(stderr, "bench_results: %s\n", error.c_str());
            return 1;
        }
        const double bulkMs = MsSince(start);
        // LoadRun for 1,000 runs, scaled to all of them.
        constexpr int kSampled = 1000;
        start = Clock::now();
        for (int i = 0; i < kSampled; ++i) {
            Procedures::TCommissioningRunRecord one;
            // The sample takes every (runs.size() / 1000)-th run. With 100,000 runs that means
            // runs 0, 100, … 99,900.
            if (!store.LoadRun(runs[static_cast<size_t>(i) * (runs.size() / kSampled)].Uuid, one, error)) {
                std::fprintf(stderr, "bench_results: %s\n", error.c_str());
                return 1;
            }
        }
        // The per-run cost is scaled up to all runs. For example, 1,000 loads in 250 ms give 0.25
        // ms each, which becomes 25,000 ms for 100,000 runs.
        const double perRunMs = MsSince(start) / kSampled * static_cast<double>(runs.size());
        start = Clock::now();
        const Results::TLineSummary summary = Results::BuildSummary(runs);
        const double buildMs = MsSince(start);
        start = Clock::now();
        const bool written =
            Results::WriteSummaryFile(summary, "bench", (folder / "summary.html").string(), error);
        const double writeMs = MsSince(start);
        // The steps figure is the run count times the seven steps FillSteps gives each run. It is
        // not counted from what was actually loaded.
        std::printf("the line's summary of %zu runs (%d failed, %zu steps loaded)\n", runs.size(),
                    summary.Total.Failed, runs.size() * 7);
        Report("  LoadRunsWithSteps, all runs", bulkMs, 5000.0);
        Report("  (LoadRun per run, 1,000 of them scaled up)", perRunMs, 5000.0);
        // The speedup is the scaled per-run figure over the one-pass figure. For example, 25,000
        // ms against 2,500 ms prints 10.0.
        std::printf("  one pass is %.1f times as fast as LoadRun per run\n", perRunMs / bulkMs);
        Report("  BuildSummary", buildMs, 5000.0);
        // A failed write is still reported with its time, and the page size then prints as 0.
        Report(written ? "  WriteSummaryFile" : "  WriteSummaryFile (failed)", writeMs, 5000.0);
        std::printf("  the page: %.1f MB\n",
                    written ? static_cast<double>(fs::file_size(folder / "summary.html")) / 1e6 : 0.0);
    }
    {
        bool ok = false;
        // The CLI writes its page to summary-cli.html, so it does not overwrite the page the bench
        // wrote itself.
        const double ms = RunProcessMs({TARVO_CLI_PATH, "results", "summary", "--db", db.string(), "--html",
                                        (folder / "summary-cli.html").string()},
                                       ok);
        Report(ok ? "  tarvo-cli results summary, the whole process" : "  tarvo-cli results summary (failed)",
               ms, 5000.0);
    }
    fs::remove_all(folder);
    return 0;
}
