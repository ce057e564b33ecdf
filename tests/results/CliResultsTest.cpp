// tarvo-cli's results commands, the real program against a database filled here: lists with
// their filters, a run shown and exported, its report written, and what it refuses.
#include "ResultsStore.h"
#include "RunProgram.h"
#include "SampleRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RunProgram;

// The serial number of run aaaa0002: markup that the list and the terminal must carry unchanged
// and that the HTML report must escape.
const char* const kScript = "<script>alert(1)</script>";

// Each test gets its own temporary folder and database, filled anew in SetUp and removed in
// TearDown, so files one test writes never reach another.
class CliResults : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array, not a string literal.
        char name[] = "/tmp/tarvo-cli-results-XXXXXX";
        // A fatal assertion here ends SetUp, and gtest then skips the test body.
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        db = (dir / "results.sqlite").string();
        Results::TResultsStore store;
        std::string error;
        ASSERT_TRUE(store.Open(db, error)) << error;
        // Three runs of one encoder, one of another, one left unfinished (interrupted on the
        // next opening).
        const std::pair<const char*, const char*> runs[] = {
            {"aaaa0001-0000-4000-8000-000000000001", "SN-1"},
            {"aaaa0002-0000-4000-8000-000000000002", kScript},
            {"bbbb0003-0000-4000-8000-000000000003", "SN-1"},
            {"cccc0004-0000-4000-8000-000000000004", "SN-1"},
        };
        // The += inside the call adds an hour before each use, so the four runs start one to four
        // hours after this base, in array order, which makes cccc the newest and aaaa0001 the
        // oldest.
        int64_t start = 1796985186000; // 2026-12-11T10:33:06Z
        for (const auto& [uuid, serial] : runs) {
            auto run = results_test::SampleRun(uuid, serial, start += 3600000);
            // bbbb is the only failed run; the list and show tests check its reason text verbatim.
            if (std::string(uuid).starts_with("bbbb")) {
                run.Verdict = Procedures::kVerdictFail;
                run.VerdictReason = "error-map: peak-to-peak 30.9 > 20";
            }
            ASSERT_TRUE(store.BeginRun(run, error)) << error;
            for (const auto& step : run.Steps)
                ASSERT_TRUE(store.AddStep(run.Uuid, step, results_test::SeriesOf(run, step.Order), error))
                    << error;
            // cccc gets its steps but no FinishRun, so it has no verdict of its own; the tests
            // expect it to be listed as INTERRUPTED.
            if (!std::string(uuid).starts_with("cccc")) {
                ASSERT_TRUE(store.FinishRun(run.Uuid, run.Verdict, run.VerdictReason, run.EndMs, error))
                    << error;
            }
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    // Prepends the subcommand group, so callers pass only what follows "results".
    testing_support::ProgramOutput Run(std::vector<std::string> args) {
        args.insert(args.begin(), "results");
        return RunProgram(TARVO_CLI_PATH, args);
    }
    // The UUIDs of a plain list, in its order.
    static std::vector<std::string> Uuids(const std::string& out) {
        std::vector<std::string> uuids;
        std::istringstream lines(out);
        std::string line;
        // A run row is recognised by its shape: longer than a UUID's 36 characters, with the first
        // dash at index 8 as in "aaaa0001-0000-…". Headings and blank lines fail this test and are
        // skipped.
        while (std::getline(lines, line))
            if (line.size() > 36 && line[8] == '-') uuids.push_back(line.substr(0, 36));
        return uuids;
    }
    // Fresh for each test; db is the database file inside it.
    fs::path dir;
    std::string db;
};

TEST_F(CliResults, ListsChooseRunsNewestFirst) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> prefixes;
    };
    // Prefixes are in the order the list must print them, newest first. The verdict filter ignores
    // case ("fail", "INTERRUPTED"). The first --since falls between the second and third runs'
    // starts, so only bbbb and cccc remain, and the one on the following day keeps none. --limit
    // applies after the serial filter.
    const Case cases[] = {
        {{}, {"cccc", "bbbb", "aaaa0002", "aaaa0001"}},
        {{"--serial", "SN-1"}, {"cccc", "bbbb", "aaaa0001"}},
        {{"--serial", kScript}, {"aaaa0002"}},
        {{"--verdict", "fail"}, {"bbbb"}},
        {{"--verdict", "INTERRUPTED"}, {"cccc"}},
        {{"--since", "2026-12-11T13:00:00Z"}, {"cccc", "bbbb"}},
        {{"--since", "2026-12-12"}, {}},
        {{"--serial", "SN-1", "--limit", "1"}, {"cccc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", "--db", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto uuids = Uuids(r.out);
        // The counts must match before the loop compares prefixes one by one; otherwise
        // prefixes[i] could run past its end.
        ASSERT_EQ(uuids.size(), c.prefixes.size()) << r.out;
        for (size_t i = 0; i < uuids.size(); ++i)
            EXPECT_TRUE(uuids[i].starts_with(c.prefixes[i])) << r.out;
    }
    // The terminal gets the serial number's characters, and the unfinished run its verdict.
    const auto all = Run({"list", "--db", db});
    EXPECT_NE(all.out.find(kScript), std::string::npos);
    EXPECT_NE(all.out.find("INTERRUPTED"), std::string::npos);

    const auto asJson = Run({"list", "--db", db, "--serial", "SN-1", "--json"});
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    // The JSON list is newest first like the text one: index 0 is cccc, 1 is bbbb and 2 is
    // aaaa0001, the oldest SN-1 run. Its start is printed in UTC with milliseconds, and its part
    // number is the sample's own.
    const json j = json::parse(asJson.out);
    EXPECT_EQ(j["ok"], true);
    ASSERT_EQ(j["runs"].size(), 3u);
    EXPECT_EQ(j["runs"][0]["uuid"], "cccc0004-0000-4000-8000-000000000004");
    EXPECT_EQ(j["runs"][0]["verdict"], "INTERRUPTED");
    EXPECT_EQ(j["runs"][1]["verdict_reason"], "error-map: peak-to-peak 30.9 > 20");
    EXPECT_EQ(j["runs"][2]["start"], "2026-12-11T11:33:06.000Z");
    EXPECT_EQ(j["runs"][2]["part_number"], "VK766-0A18B-0100");
}

TEST_F(CliResults, ShowExportAndReportOneRun) {
    // show takes a UUID prefix, and "bbbb" matches one run only.
    const auto shown = Run({"show", "bbbb", "--db", db});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Run: bbbb0003-0000-4000-8000-000000000003\n"), std::string::npos);
    EXPECT_NE(shown.out.find("Verdict: FAIL\nReason: error-map: peak-to-peak 30.9 > 20\n"),
              std::string::npos);
    // Step 5 keeps its PASS although the run failed, because the fixture changed only the run's
    // verdict.
    EXPECT_NE(shown.out.find("  5 error-map: PASS"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Series: error-map (step 5)"), std::string::npos) << shown.out;

    // An upper-case prefix still finds aaaa0002, so prefix matching ignores case.
    const auto asJson = Run({"show", "AAAA0002", "--db", db, "--json"});
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    const json j = json::parse(asJson.out);
    EXPECT_EQ(j["serial_number"], kScript);
    EXPECT_EQ(j["profile"]["registers"]["POSITION_FILTER"], 3);
    // The sample run has nine steps; index 4 is step 5, error-map, and series index 2 is its map
    // of 512 values.
    ASSERT_EQ(j["steps"].size(), 9u);
    EXPECT_EQ(j["steps"][4]["limits"]["peak_to_peak_max"], 40);
    EXPECT_EQ(j["series"][2]["name"], "error-map");
    EXPECT_EQ(j["series"][2]["data"]["values"].size(), 512u);

    // export takes the same filters as list; SN-1 with FAIL leaves bbbb alone, written one row per
    // step.
    const auto csv = Run({"export", "--csv", "--db", db, "--serial", "SN-1", "--verdict", "FAIL"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_TRUE(csv.out.starts_with("run_uuid,serial_number,part_number,run_verdict,")) << csv.out;
    size_t rows = 0;
    // Each data row begins after a CRLF with the run's UUID, so counting those occurrences of
    // bbbb0003 counts its rows; the search resumes one character past each hit.
    for (size_t at = csv.out.find("\r\nbbbb0003"); at != std::string::npos;
         at = csv.out.find("\r\nbbbb0003", at + 1))
        ++rows;
    EXPECT_EQ(rows, 9u) << "one row per step";

    const std::string out = (dir / "report.html").string();
    // The report is written into the test's own folder; on success only its path is printed.
    const auto report = Run({"report", "aaaa0002", "--out", out, "--db", db});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    EXPECT_EQ(report.out, "Report: " + out + "\n");
    std::ifstream in(out);
    std::stringstream html;
    html << in.rdbuf();
    EXPECT_NE(html.str().find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Besides the escaped serial, no raw script tag may appear anywhere in the page.
    EXPECT_EQ(html.str().find("<script"), std::string::npos);
}

TEST_F(CliResults, MissingDatabaseAndUnknownRunsFail) {
    // Its parent folder does not exist either, which lets the check after the loop show that
    // reading never creates a database.
    const std::string missing = (dir / "none" / "results.sqlite").string();
    struct Case {
        std::vector<std::string> args;
        std::string errHolds;
    };
    // Each case must exit 1 with errHolds in stderr. The ambiguous prefix names every run it
    // matches, in order, and the last case aims a report at a character device.
    const Case cases[] = {
        {{"list", "--db", missing}, "no results database at " + missing},
        {{"show", "aaaa", "--db", missing}, "no results database at " + missing},
        {{"report", "aaaa0001", "--out", (dir / "r.html").string(), "--db", missing},
         "no results database at " + missing},
        {{"show", "dddd", "--db", db}, "no run dddd in " + db},
        {{"show", "aaaa", "--db", db},
         "run aaaa is ambiguous: it begins aaaa0001-0000-4000-8000-000000000001, "
         "aaaa0002-0000-4000-8000-000000000002"},
        {{"report", "aaaa0001", "--out", (dir / "no-folder" / "r.html").string(), "--db", db},
         "cannot write the report " + (dir / "no-folder" / "r.html").string()},
        // As root the rename would have put the report in the device's place.
        {{"report", "aaaa0001", "--out", "/dev/full", "--db", db},
         "cannot write the report /dev/full: it is there and is not a regular file"},
    };
    for (const Case& c : cases) {
        const auto r = Run(c.args);
        // The first two arguments identify the failing case in the message.
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.errHolds), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "none")) << "reading made a database";
    // The report against a missing database failed before writing anything.
    EXPECT_FALSE(fs::exists(dir / "r.html"));
    // /dev/full is still a device and was not replaced by a report.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // With --json a failure still exits 1, but it prints JSON with ok false on stdout.
    const auto asJson = Run({"show", "dddd", "--db", db, "--json"});
    EXPECT_EQ(asJson.exitCode, 1);
    EXPECT_EQ(json::parse(asJson.out)["ok"], false);
}

// Usage errors exit 2, print the help hint on stderr and print nothing on stdout, whatever the
// subcommand.
TEST_F(CliResults, BadUsageExitsWithTwo) {
    // The cases: no subcommand, an unknown one, malformed dates and verdicts, a zero limit, stray
    // arguments, an option of another subcommand, show with zero or two runs, export without a
    // format or with both, report without --out or without a run, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"list", "--since", "2026-13-01"},
        {"list", "--since", "last week"},
        {"list", "--verdict", "OK"},
        {"list", "--limit", "0"},
        {"list", "extra"},
        {"list", "--out", "x.html"},
        {"show"},
        {"show", "aaaa", "bbbb"},
        {"export"},
        {"export", "--csv", "--json"},
        {"report", "aaaa0001"},
        {"report", "--out", "x.html"},
        {"list", "--nope"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c;
        // --db is given in NAME=VALUE form, which the parser must accept too, so the database
        // option is well formed in every case.
        args.push_back("--db=" + db);
        const auto r = Run(args);
        std::string shown;
        for (const auto& a : c)
            shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown << r.err;
        EXPECT_NE(r.err.find("Try 'tarvo-cli results --help'."), std::string::npos) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    // A well-formed date with a day its month lacks is refused with the same message as a
    // malformed one.
    const auto since = Run({"list", "--since", "2026-02-30", "--db", db});
    EXPECT_NE(since.err.find("--since: expected a date YYYY-MM-DD"), std::string::npos) << since.err;
    const auto verdict = Run({"list", "--verdict", "OK", "--db", db});
    EXPECT_NE(verdict.err.find("--verdict: expected PASS, FAIL or INTERRUPTED, not \"OK\""),
              std::string::npos)
        << verdict.err;
    // Help is not a usage error: it exits 0.
    EXPECT_EQ(Run({"--help"}).exitCode, 0);
}

} // namespace
