// The line's summary from a table of runs: counts and yields per local day and station, the
// failing steps in order, the failed runs, the figures' bins and limits; the page's escaping and
// its links to reports; what the page says of its source.
#include "Summary.h"
#include "Report.h"
#include "TestSystem.h"
#include "TimeText.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using Procedures::TCommissioningRunRecord;
using Results::TYieldCounts;

int64_t At(const char* iso) {
    const auto ms = Results::ParseDateTime(iso);
    EXPECT_TRUE(ms) << iso;
    return ms.value_or(0);
}

struct TRunRow {
    const char* serial;
    const char* part;
    const char* station;
    const char* start;
    const char* verdict; // "" while running
    std::vector<const char*> failedSteps;
    const char* reason = "";
};

TCommissioningRunRecord MakeRun(const TRunRow& row, int n) {
    TCommissioningRunRecord run;
    run.Uuid = "0000000" + std::to_string(n) + "-0000-4000-8000-000000000000";
    run.SerialNumber = row.serial;
    run.PartNumber = row.part;
    run.Station = row.station;
    run.StartMs = At(row.start);
    run.Verdict = row.verdict;
    run.VerdictReason = row.reason;
    int order = 0;
    for (const char* name : {"identify", "noise", "error-map", "final-read"}) {
        Procedures::TCommissioningStepRecord step;
        step.Order = ++order;
        step.Name = name;
        step.Verdict = Procedures::kVerdictPass;
        for (const char* failed : row.failedSteps)
            if (step.Name == failed) {
                step.Verdict = Procedures::kVerdictFail;
                step.Message = std::string(name) + " over its limit";
            }
        run.Steps.push_back(step);
    }
    return run;
}

class SummaryModel : public ::testing::Test {
protected:
    // Local days in a zone an hour east of UTC: a run at 23:30 UTC belongs to the next day.
    void SetUp() override { results_test::SetTimeZone("CET-1"); }
    void TearDown() override { results_test::SetTimeZone(nullptr); }

    std::vector<TCommissioningRunRecord> Runs() {
        const TRunRow rows[] = {
            {"A1", "P-1", "bench 1", "2026-12-10T08:00+01:00", "PASS", {}},
            {"A2",
             "P-1",
             "bench 1",
             "2026-12-10T09:00+01:00",
             "FAIL",
             {"noise"},
             "noise: six sigma 12 above 10"},
            // A2 again, passed: its first run with a verdict failed, so it is no first pass.
            {"A2", "P-1", "bench 2", "2026-12-11T10:00+01:00", "PASS", {}},
            {"A3", "P-1", "bench 2", "2026-12-10T23:30:00Z", "INTERRUPTED", {}},
            {"A3", "P-1", "bench 2", "2026-12-11T11:00+01:00", "FAIL", {"error-map"}},
            // Two failed steps in one run (the plan goes on after a failure).
            {"A4",
             "P-1",
             "bench 1",
             "2026-12-11T12:00+01:00",
             "FAIL",
             {"noise", "error-map"},
             "noise: too noisy"},
            {"A5", "P-1", "", "2026-12-11T13:00+01:00", "", {}},
            // The same serial number on another part is another encoder.
            {"A1", "P-2", "bench 1", "2026-12-11T14:00+01:00", "PASS", {}},
            {"A6", "P-1", "bench 2", "2026-12-11T15:00+01:00", "FAIL", {}, "the adapter's port was lost"},
        };
        std::vector<TCommissioningRunRecord> runs;
        int n = 0;
        for (const TRunRow& row : rows)
            runs.push_back(MakeRun(row, ++n));
        // The order the runs come in does not matter.
        std::swap(runs[0], runs[6]);
        return runs;
    }
};

void ExpectCounts(const TYieldCounts& c, const char* key, std::vector<int> expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(c.Key, key);
    EXPECT_EQ(
        (std::vector<int>{c.Runs, c.Passed, c.Failed, c.Interrupted, c.Running, c.Encoders, c.FirstPassed}),
        expected);
}

TEST_F(SummaryModel, CountsAndYieldsPerLocalDayAndStation) {
    const auto s = Results::BuildSummary(Runs());
    //                                runs pass fail intr run enc first
    ExpectCounts(s.Total, "", {9, 3, 4, 1, 1, 6, 2});
    ASSERT_EQ(s.Days.size(), 2u);
    ExpectCounts(s.Days[0], "2026-12-10", {2, 1, 1, 0, 0, 2, 1});
    ExpectCounts(s.Days[1], "2026-12-11", {7, 2, 3, 1, 1, 4, 1});
    ASSERT_EQ(s.Stations.size(), 3u);
    ExpectCounts(s.Stations[0], "", {1, 0, 0, 0, 1, 0, 0});
    ExpectCounts(s.Stations[1], "bench 1", {4, 2, 2, 0, 0, 4, 2});
    ExpectCounts(s.Stations[2], "bench 2", {4, 1, 2, 1, 0, 2, 0});

    // Yield: passed of passed and failed; first-pass yield: of the encoders counted here.
    EXPECT_DOUBLE_EQ(*s.Total.Yield(), 3.0 / 7);
    EXPECT_DOUBLE_EQ(*s.Total.FirstPassYield(), 2.0 / 6);
    EXPECT_DOUBLE_EQ(*s.Days[1].Yield(), 2.0 / 5);
    EXPECT_DOUBLE_EQ(*s.Stations[2].FirstPassYield(), 0.0);
    EXPECT_FALSE(s.Stations[0].Yield()) << "a running run has no verdict to count";
    EXPECT_FALSE(s.Stations[0].FirstPassYield());

    EXPECT_EQ(s.FirstStartMs, At("2026-12-10T08:00+01:00"));
    EXPECT_EQ(s.LastStartMs, At("2026-12-11T15:00+01:00"));
}

TEST_F(SummaryModel, FailingStepsByCountAndFailedRunsNewestFirst) {
    const auto s = Results::BuildSummary(Runs());
    EXPECT_EQ(s.StepFailures, 5);
    ASSERT_EQ(s.FailingSteps.size(), 3u);
    const std::pair<const char*, int> steps[] = {{"error-map", 2}, {"noise", 2}, {"", 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.FailingSteps[i].Step, steps[i].first);
        EXPECT_EQ(s.FailingSteps[i].Failures, steps[i].second);
        EXPECT_DOUBLE_EQ(s.FailingSteps[i].Share, steps[i].second / 5.0);
    }

    struct Failed {
        const char* serial;
        const char* station;
        const char* step;
        const char* reason;
        const char* report;
    };
    const Failed expected[] = {
        {"A6", "bench 2", "", "the adapter's port was lost", "A6_20261211_150000.html"},
        {"A4", "bench 1", "noise", "noise: too noisy", "A4_20261211_120000.html"},
        {"A3", "bench 2", "error-map", "error-map over its limit", "A3_20261211_110000.html"},
        {"A2", "bench 1", "noise", "noise: six sigma 12 above 10", "A2_20261210_090000.html"},
    };
    ASSERT_EQ(s.Failed.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].serial);
        EXPECT_EQ(s.Failed[i].SerialNumber, expected[i].serial);
        EXPECT_EQ(s.Failed[i].PartNumber, "P-1");
        EXPECT_EQ(s.Failed[i].Station, expected[i].station);
        EXPECT_EQ(s.Failed[i].Step, expected[i].step);
        EXPECT_EQ(s.Failed[i].Reason, expected[i].reason);
        EXPECT_EQ(s.Failed[i].ReportName, expected[i].report);
        EXPECT_EQ(s.Failed[i].ReportPath, "") << "no report is looked for until asked";
    }
}

// One step's figures and limits as the engine writes them.
TCommissioningRunRecord FigureRun(const char* step, const char* figures, const char* limits,
                                  const char* verdict = "PASS") {
    TCommissioningRunRecord run;
    run.Uuid = "f";
    run.Verdict = "PASS";
    run.StartMs = 1796985186000;
    run.Steps.push_back({1, step, verdict, "", figures, limits, 0, 0});
    return run;
}

TEST(SummaryFigures, BinsAndLimitsOfTheNoiseAndErrorMapFigures) {
    const std::vector<TCommissioningRunRecord> runs = {
        FigureRun("noise", R"({"six_sigma":0.72,"signal_level":507})",
                  R"({"six_sigma_max":2,"signal_level_min":400,"signal_level_max":700})"),
        FigureRun("noise", R"({"six_sigma":1.1,"signal_level":480})", R"({"six_sigma_max":2.5})"),
        FigureRun("noise", R"({"six_sigma":1.5,"signal_level":null})", R"({"six_sigma_max":2.5})"),
        FigureRun("noise", R"({"six_sigma":2.4,"signal_level":720})",
                  R"({"six_sigma_max":2,"signal_level_min":400,"signal_level_max":700})", "FAIL"),
        // Not counted: a skipped step, another step's member of that name, a text, no JSON.
        FigureRun("noise", R"({"six_sigma":9})", "{}", "SKIPPED"),
        FigureRun("final-read", R"({"six_sigma":9,"peak_to_peak":9})", "{}"),
        FigureRun("noise", R"({"six_sigma":"9"})", "{}"),
        FigureRun("noise", "not json", "{}"),
        FigureRun("error-map", R"({"entries":512,"peak_to_peak":12})", R"({"peak_to_peak_max":40})"),
        FigureRun("error-map", R"({"peak_to_peak":31})", R"({"peak_to_peak_max":40})"),
        FigureRun("error-map", R"({"peak_to_peak":45})", R"({"peak_to_peak_max":40})", "FAIL"),
    };
    const auto s = Results::BuildSummary(runs);
    struct Case {
        const char* figure;
        int values;
        double firstEdge, lastEdge;
        size_t bins;
        std::vector<std::pair<size_t, int>> filled; // bin -> count; the others empty
        std::vector<double> lower, upper;
        int outside;
    };
    const Case cases[] = {
        // 0.72 .. 2.5 (a limit) in bins of 0.1 from 0.7; 2.4 is over its own limit 2 only.
        {"six_sigma", 4, 0.7, 2.6, 19, {{0, 1}, {4, 1}, {8, 1}, {17, 1}}, {}, {2, 2.5}, 1},
        // Whole numbers from 400 (a limit) to 720 in bins of 20.
        {"signal_level", 3, 400, 740, 17, {{4, 1}, {5, 1}, {16, 1}}, {400}, {700}, 1},
        // Whole numbers 12 .. 45 in bins of 2.
        {"peak_to_peak", 3, 12, 46, 17, {{0, 1}, {9, 1}, {16, 1}}, {}, {40}, 1},
    };
    ASSERT_EQ(s.Histograms.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto& h = s.Histograms[i];
        SCOPED_TRACE(c.figure);
        EXPECT_STREQ(h.Spec.Figure, c.figure);
        EXPECT_EQ(h.Values, c.values);
        ASSERT_EQ(h.Counts.size(), c.bins);
        ASSERT_EQ(h.Edges.size(), c.bins + 1);
        EXPECT_DOUBLE_EQ(h.Edges.front(), c.firstEdge);
        EXPECT_DOUBLE_EQ(h.Edges.back(), c.lastEdge);
        std::vector<int> counts(c.bins, 0);
        for (const auto& [bin, n] : c.filled)
            counts[bin] = n;
        EXPECT_EQ(h.Counts, counts);
        EXPECT_EQ(h.LowerLimits, c.lower);
        EXPECT_EQ(h.UpperLimits, c.upper);
        EXPECT_EQ(h.OutsideLimits, c.outside);
    }
    // Edges a person reads: 0.3, not 0.30000000000000004.
    EXPECT_EQ(s.Histograms[0].Edges[1], 0.8);
    EXPECT_EQ(s.Histograms[0].Edges[3], 1.0);

    // One value and no limit still makes a bin around it.
    const auto one = Results::BuildSummary({FigureRun("error-map", R"({"peak_to_peak":7})", "{}")});
    ASSERT_EQ(one.Histograms.size(), 1u);
    EXPECT_EQ(one.Histograms[0].Edges, (std::vector<double>{7, 8}));
    EXPECT_EQ(one.Histograms[0].Counts, (std::vector<int>{1}));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SummaryPage, DeviceTextsEscapedAndReportsLinkedWhenThere) {
    results_test::SetTimeZone("UTC0");
    const fs::path dir = results_test::NewTempFolder("tarvo-summary");
    TRunRow hostile{"<script>alert(1)</script>", "P&\"'<", "St\xE9 <i>",
                    "2026-12-11T10:00Z",         "FAIL",   {"noise"},
                    "noise: <b>bad</b> \xFF"};
    TRunRow plain{"SN 7#1", "P-1", "bench 1", "2026-12-11T11:00Z", "FAIL", {"error-map"}};
    auto s = Results::BuildSummary({MakeRun(hostile, 1), MakeRun(plain, 2)});
    // The plain run's report is where its station writes reports; the other one is not.
    fs::create_directories(dir / "reports");
    std::ofstream(dir / "reports" / "SN 7#1_20261211_110000.html") << "report";
    ASSERT_EQ(s.Failed[0].ReportName, "SN 7#1_20261211_110000.html");
    ASSERT_EQ(s.Failed[1].ReportName, "_script_alert(1)__script__20261211_100000.html");
    Results::FindReports(s, dir / "reports");
    EXPECT_NE(s.Failed[0].ReportPath, "");
    EXPECT_EQ(s.Failed[1].ReportPath, "");

    // The page's path as the command line gives it: UTF-8 (the folder's name is beyond any code page).
    const std::string page = results_test::Utf8(dir / "summary.html");
    std::string error;
    ASSERT_TRUE(Results::WriteSummaryFile(s, "Station database <x>", page, error)) << error;
    const std::string html = ReadFile(dir / "summary.html");
    for (const char* shown :
         {"&lt;script&gt;alert(1)&lt;/script&gt;", "P&amp;&quot;&#39;&lt;", "St\xC3\xA9 &lt;i&gt;",
          "noise: &lt;b&gt;bad&lt;/b&gt; \xC3\xBF", "Station database &lt;x&gt;",
          "<a href=\"reports/SN%207%231_20261211_110000.html\">SN 7#1_20261211_110000.html</a>",
          "_script_alert(1)__script__20261211_100000.html (not found)"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_TRUE(Results::IsValidUtf8(html)) << "a byte not UTF-8 reached the page as it was";
    EXPECT_EQ(html.find("href=\"reports/_script"), std::string::npos)
        << "a link to a report that is not there";
    // Nothing outside the page is fetched.
    EXPECT_EQ(html.find("http"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_NE(html.find("@media print"), std::string::npos);
    fs::remove_all(dir);
    results_test::SetTimeZone(nullptr);
}

TEST(SummaryPage, EmptySelectionSaysSo) {
    const auto s = Results::BuildSummary({}, At("2026-12-01"));
    EXPECT_EQ(s.Total.Runs, 0);
    EXPECT_TRUE(s.Days.empty() && s.Stations.empty() && s.FailingSteps.empty() && s.Histograms.empty());
    const std::string html = Results::SummaryHtml(s, {"Station database x", ".", 0});
    EXPECT_NE(html.find("No commissioning runs in this selection."), std::string::npos);
    EXPECT_NE(html.find("runs started since 2026-12-01 00:00:00"), std::string::npos);
    EXPECT_EQ(html.find("<table"), std::string::npos);
}

TEST(SummaryPage, LinksAndSourcesAsThePageShowsThem) {
    const std::tuple<const char*, const char*, const char*> links[] = {
        {"/srv/line", "/srv/line/reports/a b#1%.html", "reports/a%20b%231%25.html"},
        {"/srv/line/pages", "/srv/line/reports/\xC5\xBD.html", "../reports/%C5%BD.html"},
        {"/srv/line", "/srv/line/reports/c:d&e.html", "reports/c%3Ad%26e.html"},
        {"/srv/line", "/srv/line/./x/../reports/r.html", "reports/r.html"},
    };
    for (const auto& [folder, file, href] : links)
        EXPECT_EQ(Results::FileHref(platform::PathFromUtf8(folder), platform::PathFromUtf8(file)), href)
            << file;

    const std::pair<const char*, const char*> sources[] = {
        {"postgresql://qa:s3cret@db.line:5432/results", "postgresql://qa@db.line:5432/results"},
        {"postgresql://qa@db.line:5432/results", "postgresql://qa@db.line:5432/results"},
        {"postgres://db.line/results?user=qa&password=s3cret&sslmode=require",
         "postgres://db.line/results?user=qa&password=***&sslmode=require"},
        {"host=127.0.0.1 password=s3cret dbname=line", "host=127.0.0.1 password=*** dbname=line"},
        {"/var/lib/station/results.sqlite", "/var/lib/station/results.sqlite"},
    };
    for (const auto& [source, shown] : sources)
        EXPECT_EQ(Results::RedactedSource(source), shown);
}

} // namespace
