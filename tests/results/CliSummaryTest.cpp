// tarvo-cli results summary end to end: a store filled by real commissioning runs against the
// simulator (one failed by a noisy encoder) and by sample runs of other stations and days, the
// page it writes, where its links lead, and the writes and usages it refuses.
#include "K310Simulator.h"
#include "ResultsStore.h"
#include "RunProgram.h"
#include "SampleRun.h"
#include "TimeText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RunProgram;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Passes args unchanged, so callers name "results" themselves and can also call other subcommands
// such as commission.
testing_support::ProgramOutput Cli(std::vector<std::string> args) {
    return RunProgram(TARVO_CLI_PATH, args);
}

// The rows of the page's table of failed encoders, each as its HTML text.
std::vector<std::string> FailedRows(const std::string& html) {
    std::vector<std::string> rows;
    // Only rows after the failed-encoders table's opening tag count, and only those before its
    // closing tag; without that table the result is empty.
    size_t at = html.find("<table class=\"grid failed\">");
    if (at == std::string::npos) return rows;
    const size_t end = html.find("</table>", at);
    // A row counts only if it opens with a data cell, so a heading row of th cells is skipped.
    // Each kept row runs up to but not including its "</tr>", and the search goes on from there.
    while ((at = html.find("<tr><td", at)) != std::string::npos && at < end) {
        const size_t close = html.find("</tr>", at);
        rows.push_back(html.substr(at, close - at));
        at = close;
    }
    return rows;
}

// The store is filled once for the whole suite in SetUpTestSuite and kept in static members, so
// every test sees the same six runs. The tests only read the store, add files beside it or write
// pages.
class CliSummary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char name[] = "/tmp/tarvo-cli-summary-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        db = (dir / "results.sqlite").string();
        // Two encoders commissioned through the quick plan at one station; the second one's
        // readings are noisy, so its noise step fails (six sigma over 10).
        for (const auto& [serial, noise] :
             {std::pair<const char*, double>{"SUMM0001", 0}, {"SUMM0002", 20}}) {
            // noiseCounts of 20 against 0 is what makes the second encoder's noise step fail; the
            // other options are the same for both.
            sim::SimOptions options;
            options.preset = "t1";
            options.powerOn = true;
            options.encoderSerial = serial;
            options.noiseCounts = noise;
            sim::K310Simulator simulator(options);
            std::string error;
            ASSERT_TRUE(simulator.Start(&error)) << error;
            // The real program commissions an encoder with the quick plan through the simulator's
            // device, storing the run in db and writing its report; --json makes the output
            // parseable.
            const auto r = Cli({"commission", "--plan", std::string(TARVO_EXAMPLES_DIR) + "/plans/quick.json",
                                "--station", "bench 1", "--operator", "Ana Novak", "--db", db, "--port",
                                simulator.SlavePath(), "--json"});
            // A failed commissioning exits 1 and a passed one exits 0; both must name the report
            // they wrote.
            ASSERT_EQ(r.exitCode, noise ? 1 : 0) << r.out << r.err;
            const json j = json::parse(r.out);
            ASSERT_TRUE(j.contains("report")) << r.out;
            (noise ? failedReport : passedReport) = j["report"].get<std::string>();
        }
        // Sample runs of two more stations on earlier days: one failed at its error map, its
        // report never written, of an encoder with HTML in its serial number.
        Results::TResultsStore store;
        std::string error;
        ASSERT_TRUE(store.Open(db, error)) << error;
        // Ten and nine days ago, local 10:00 and 11:00.
        const int64_t day = 86400000;
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The sample days are built from local calendar fields, so "10:00" is a local hour
        // whatever the host's time zone.
        const std::tm ago = Results::LocalTm(now - 10 * day);
        char date[40];
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT10:00", ago.tm_year + 1900, ago.tm_mon + 1,
                      ago.tm_mday);
        // Dereferenced without a check: the text was just written in the form it parses.
        const int64_t start = *Results::ParseDateTime(date);
        // The first ten characters, the date alone.
        firstDay = std::string(date, 10);
        // The next calendar day is taken from start plus 24 hours and printed as a date only.
        const std::tm next = Results::LocalTm(start + day);
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", next.tm_year + 1900, next.tm_mon + 1,
                      next.tm_mday);
        secondDay = date;
        // Three days back falls after every sample run, which are nine and ten days old, and
        // before today's commissioned runs, so a --since at this point keeps only those two.
        threeDaysAgo = Results::IsoUtc(now - 3 * day);
        struct Row {
            const char* serial;
            const char* station;
            int64_t startMs;
            bool failErrorMap;
        };
        // S-101 fails at bench 2 and passes at bench 3 a day later. Together with the two
        // commissioned runs this makes 6 runs, 2 of them failed.
        const Row rows[] = {
            {"S-100", "bench 2", start, false},
            {"<b>S-101</b>", "bench 2", start + 3600000, true},
            {"S-102", "bench 3", start + day, false},
            {"<b>S-101</b>", "bench 3", start + day + 3600000, false},
        };
        for (const Row& row : rows) {
            auto run = results_test::SampleRun(Results::NewRunUuid(), row.serial, row.startMs);
            run.Station = row.station;
            if (row.failErrorMap) {
                // Step index 4 is step 5, error-map; a peak to peak of 45 exceeds the samples'
                // limit of 40.
                run.Steps[4].Verdict = Procedures::kVerdictFail;
                run.Steps[4].Figures = R"({"entries":512,"minimum":-20,"maximum":25,"peak_to_peak":45})";
                run.Steps[4].Message = "peak to peak 45 above 40";
                run.Verdict = Procedures::kVerdictFail;
                run.VerdictReason = "error-map: peak to peak 45 above 40";
            }
            ASSERT_TRUE(store.BeginRun(run, error)) << error;
            for (const auto& step : run.Steps)
                ASSERT_TRUE(store.AddStep(run.Uuid, step, results_test::SeriesOf(run, step.Order), error))
                    << error;
            ASSERT_TRUE(store.FinishRun(run.Uuid, run.Verdict, run.VerdictReason, run.EndMs, error)) << error;
        }
    }
    // Removes the shared folder after the last test of the suite.
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static fs::path dir;
    static std::string db;
    static std::string passedReport, failedReport;
    static std::string firstDay, secondDay, threeDaysAgo;
};

fs::path CliSummary::dir;
std::string CliSummary::db;
std::string CliSummary::passedReport;
std::string CliSummary::failedReport;
std::string CliSummary::firstDay;
std::string CliSummary::secondDay;
std::string CliSummary::threeDaysAgo;

TEST_F(CliSummary, PageOfCommissionedAndSampleRuns) {
    const fs::path page = dir / "summary.html";
    const auto r = Cli({"results", "summary", "--db", db, "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two commissioned runs plus four samples; SUMM0002 and the first S-101 run failed.
    EXPECT_EQ(r.out, "Summary: " + page.string() + " (6 runs, 2 failed)\n");
    // The rows below worked through: bench 3 has two runs but counts one encoder, since S-101 was
    // first seen at bench 2. Over All, 4 of 6 runs passed (66.7 %), and 3 of 5 encoders (SUMM0001,
    // S-100, S-102) passed on their first run (60.0 %).
    const std::string html = ReadFile(page);

    // Per station: runs, passed, failed, interrupted, yield, encoders, first-pass yield.
    for (const char* row : {
             "<td>bench 1</td><td class=\"n\">2</td><td class=\"n\">1</td><td class=\"n\">1</td><td "
             "class=\"n\">0</td><td class=\"n\">50.0&#8239;%</td><td class=\"n\">2</td><td "
             "class=\"n\">50.0&#8239;%</td>",
             // S-101 failed at bench 2 and passed at bench 3: a first pass of neither.
             "<td>bench 2</td><td class=\"n\">2</td><td class=\"n\">1</td><td class=\"n\">1</td><td "
             "class=\"n\">0</td><td class=\"n\">50.0&#8239;%</td><td class=\"n\">2</td><td "
             "class=\"n\">50.0&#8239;%</td>",
             "<td>bench 3</td><td class=\"n\">2</td><td class=\"n\">2</td><td class=\"n\">0</td><td "
             "class=\"n\">0</td><td class=\"n\">100.0&#8239;%</td><td class=\"n\">1</td><td "
             "class=\"n\">100.0&#8239;%</td>",
             "<td>All</td><td class=\"n\">6</td><td class=\"n\">4</td><td class=\"n\">2</td><td "
             "class=\"n\">0</td><td class=\"n\">66.7&#8239;%</td><td class=\"n\">5</td><td "
             "class=\"n\">60.0&#8239;%</td>",
         })
        EXPECT_NE(html.find(row), std::string::npos) << row;
    // The first sample day holds both bench 2 runs and the second holds both bench 3 runs.
    for (const std::string& day : {firstDay, secondDay})
        EXPECT_NE(html.find("<td>" + day + "</td><td class=\"n\">2</td>"), std::string::npos) << day;

    // The failing steps: the simulator's noise and the sample's error map, once each.
    EXPECT_NE(html.find("<tr><td>error-map</td><td class=\"n\">1</td>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>noise</td><td class=\"n\">1</td>"), std::string::npos);

    // The noise figures of both commissioned encoders (limit 10, the noisy one over it) and of
    // the samples (limit 2); the error maps against 1000 (the plan) and 40 (the samples), the
    // noisy encoder's skipped after its noise failed.
    EXPECT_NE(html.find("6 values; six_sigma_max 2, 10; <span class=\"fail\">1 outside their limits"),
              std::string::npos);
    EXPECT_NE(html.find("5 values; peak_to_peak_max 40, 1000; <span class=\"fail\">1 outside their limits"),
              std::string::npos);

    // The failed encoders, newest first: the noisy one linked to the report its run wrote, the
    // sample named without a link, as no report of it is there.
    const auto rows = FailedRows(html);
    ASSERT_EQ(rows.size(), 2u) << html;
    EXPECT_NE(rows[0].find("SUMM0002"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("noise: six sigma"), std::string::npos) << rows[0];
    // The link is relative to the page: page and report folder both sit in dir, so it reads
    // reports/NAME.
    const std::string name = fs::path(failedReport).filename().string();
    EXPECT_NE(rows[0].find("<a href=\"reports/" + name + "\">" + name + "</a>"), std::string::npos)
        << rows[0];
    EXPECT_TRUE(fs::is_regular_file(dir / "reports" / name));
    EXPECT_NE(rows[1].find("S-101"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("<td class=\"fail\">error-map</td>"), std::string::npos) << rows[1];
    // That run never wrote a report, so the cell says so instead of linking.
    EXPECT_NE(rows[1].find("(not found)"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[1].find("<a "), std::string::npos) << rows[1];

    // The serial cell holds the escaped text, and the raw "<b>S-101" appears nowhere on the page.
    EXPECT_NE(rows[1].find("<td class=\"text\">&lt;b&gt;S-101&lt;/b&gt;</td>"), std::string::npos) << rows[1];
    EXPECT_EQ(html.find("<b>S-101"), std::string::npos);
}

TEST_F(CliSummary, ReportsElsewhereAndSelections) {
    // The reports moved: --reports says where; links lead there from wherever the page is.
    const fs::path moved = dir / "archive" / "reports 2026";
    fs::create_directories(moved);
    const std::string name = fs::path(failedReport).filename().string();
    // Only the failed commissioned report is copied; the sample's failed run still has no report.
    fs::copy_file(failedReport, moved / name);
    fs::create_directories(dir / "pages");
    const fs::path page = dir / "pages" / "line.html";
    // The page lies one level below dir, so its link must climb a level to reach the archive; the
    // space in the folder name appears as %20.
    auto r = Cli({"results", "summary", "--db", db, "--reports", moved.string(), "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = FailedRows(ReadFile(page));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("<a href=\"../archive/reports%202026/" + name + "\">"), std::string::npos)
        << rows[0];

    // Reports nowhere to be found: names, no links.
    r = Cli(
        {"results", "summary", "--db", db, "--reports", (dir / "none").string(), "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string noLinks = ReadFile(page);
    EXPECT_EQ(noLinks.find("<a href"), std::string::npos);
    EXPECT_EQ(FailedRows(noLinks).size(), 2u);

    // --since: the commissioned runs only (today), then none at all.
    r = Cli({"results", "summary", "--db", db, "--since", threeDaysAgo, "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(2 runs, 1 failed)"), std::string::npos) << r.out;
    // A date in the far future selects nothing, yet the page is still written, the program exits 0
    // and the page says the selection is empty.
    r = Cli({"results", "summary", "--db", db, "--since", "2999-01-01", "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(0 runs, 0 failed)"), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(page).find("No commissioning runs in this selection."), std::string::npos);
}

// Each failing write must exit 1, print nothing on stdout and leave no file behind.
TEST_F(CliSummary, WritesThatFailLeaveNoFile) {
    const fs::path missing = dir / "no-folder" / "summary.html";
    const fs::path asFolder = dir / "a-folder";
    fs::create_directories(asFolder);
    const fs::path missingDb = dir / "none" / "results.sqlite";
    struct Case {
        std::vector<std::string> args;
        std::string errHolds;
    };
    // The page's parent folder is missing, the page is a character device, the page is an existing
    // folder, or the database lies under a missing folder.
    const Case cases[] = {
        {{"--db", db, "--html", missing.string()}, "cannot write the summary page " + missing.string()},
        {{"--db", db, "--html", "/dev/full"},
         "cannot write the summary page /dev/full: it is there and is not"},
        {{"--db", db, "--html", asFolder.string()}, "cannot write the summary page " + asFolder.string()},
        {{"--db", missingDb.string(), "--html", (dir / "x.html").string()},
         "no results database at " + missingDb.string()},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"results", "summary"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << c.errHolds;
        EXPECT_NE(r.err.find(c.errHolds), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The missing folder was not created to hold the page.
    EXPECT_FALSE(fs::exists(dir / "no-folder"));
    EXPECT_FALSE(fs::exists(dir / "none")) << "reading made a database";
    EXPECT_FALSE(fs::exists(dir / "x.html"));
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the page replaced a device";
    // The folder given as the page stays empty.
    EXPECT_TRUE(fs::is_empty(asFolder));
    // No entry named .full.* is left in /dev, and none ending in .tmp is left in dir, after the
    // failed writes.
    for (const auto& entry : fs::directory_iterator("/dev"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".full.")) << entry.path();
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(CliSummary, BadUsageExitsWithTwo) {
    const std::string page = (dir / "usage.html").string();
    // Both --db and --from; no --html or an empty one; the list options --serial, --limit, --out
    // and --json, which summary refuses; a --since it cannot parse; and a stray positional
    // argument.
    const std::vector<std::vector<std::string>> cases = {
        {"--db", db, "--from", "postgresql://127.0.0.1/line", "--html", page},
        {"--db", db},
        {"--db", db, "--html", ""},
        {"--db", db, "--html", page, "--serial", "S-100"},
        {"--db", db, "--html", page, "--limit", "3"},
        {"--db", db, "--html", page, "--out", page},
        {"--db", db, "--html", page, "--json"},
        {"--db", db, "--html", page, "--since", "last week"},
        {"aaaa", "--db", db, "--html", page},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"results", "summary"};
        args.insert(args.end(), c.begin(), c.end());
        const auto r = Cli(args);
        // The last argument helps identify the failing case.
        EXPECT_EQ(r.exitCode, 2) << args.back() << r.err;
        EXPECT_NE(r.err.find("Try 'tarvo-cli results --help'."), std::string::npos) << r.err;
    }
    // No usage error writes the page.
    EXPECT_FALSE(fs::exists(page));
#ifndef TARVO_HAVE_LINE
    const auto r = Cli({"results", "summary", "--from", "postgresql://127.0.0.1/line", "--html", page});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("this build cannot read a line database"), std::string::npos) << r.err;
#else
    // No server there: a failure that names it, and no page.
    const auto r = Cli({"results", "summary", "--from", "postgresql://127.0.0.1:1/line", "--html", page});
    EXPECT_EQ(r.exitCode, 1);
    // The message names the host, port and database exactly as given.
    EXPECT_NE(r.err.find("cannot connect to 127.0.0.1:1/line"), std::string::npos) << r.err;
#endif
    EXPECT_FALSE(fs::exists(page));
    // The help text lists summary's own options.
    const auto help = Cli({"results", "--help"});
    EXPECT_NE(help.out.find("results summary [--db PATH | --from URL] [--since DATE]"), std::string::npos);
}

} // namespace
