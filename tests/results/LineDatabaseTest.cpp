// The line's database against a real PostgreSQL server that scripts/test-line starts in a
// throwaway folder: TARVO_LINE_URL names a database the tests share (made ready by
// 'tarvo-cli results init'), TARVO_LINE_SPARE_URL an empty one the schema's tests may change.
// Without them every test is skipped: this program is not part of the plain ctest run.
#include "LineDatabase.h"
#include "ResultsStore.h"
#include "SampleRun.h"
#include "TestSystem.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Procedures::TCommissioningRunRecord;
using Results::TResultsStore;
using results_test::SampleRun;
using results_test::SeriesOf;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One statement on the server, its first value (or the error, prefixed "ERROR: ").
std::string ServerValue(const std::string& url, const std::string& sql, const std::string& param = {}) {
    PGconn* conn = PQconnectdb(url.c_str());
    std::string out;
    if (PQstatus(conn) != CONNECTION_OK) {
        out = "ERROR: " + std::string(PQerrorMessage(conn));
    } else {
        const char* values[] = {param.c_str()};
        PGresult* r =
            PQexecParams(conn, sql.c_str(), param.empty() ? 0 : 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = PQgetvalue(r, 0, 0);
        else if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
            out = "ERROR: " + std::string(PQresultErrorMessage(r));
        PQclear(r);
    }
    PQfinish(conn);
    return out;
}

class LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        url = Env("TARVO_LINE_URL");
        if (url.empty()) GTEST_SKIP() << "TARVO_LINE_URL is not set (scripts/test-line sets it)";
        dir = results_test::NewTempFolder("tarvo-line");
        db = dir / "station.sqlite";
        std::string error;
        ASSERT_TRUE(store.Open(db, error)) << error;
    }
    void TearDown() override {
        store.Close();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    void StoreWhole(const TCommissioningRunRecord& run) {
        std::string error;
        ASSERT_TRUE(store.BeginRun(run, error)) << error;
        for (const auto& step : run.Steps)
            ASSERT_TRUE(store.AddStep(run.Uuid, step, SeriesOf(run, step.Order), error)) << error;
        ASSERT_TRUE(store.FinishRun(run.Uuid, run.Verdict, run.VerdictReason, run.EndMs, error)) << error;
    }

    // The line's runs that belong to this test (by UUID), read back through LoadLineRuns.
    std::map<std::string, TCommissioningRunRecord> LineRuns(int64_t sinceMs) {
        std::vector<TCommissioningRunRecord> runs;
        std::string error;
        EXPECT_TRUE(Results::LoadLineRuns(url, sinceMs, runs, error)) << error;
        std::map<std::string, TCommissioningRunRecord> out;
        for (auto& run : runs)
            if (mine.count(run.Uuid)) {
                EXPECT_TRUE(out.emplace(run.Uuid, std::move(run)).second) << "twice";
            }
        return out;
    }

    TCommissioningRunRecord NewRun(const std::string& serial, int64_t startMs) {
        TCommissioningRunRecord run = SampleRun(Results::NewRunUuid(), serial, startMs);
        mine.insert(run.Uuid);
        return run;
    }

    std::string url;
    fs::path dir, db;
    TResultsStore store;
    std::set<std::string> mine;
};

// Every text a station keeps reaches the line and comes back byte for byte: SQL metacharacters,
// bytes that are no UTF-8, a NUL, and plain UTF-8, which the line keeps as readable text only.
TEST_F(LineTest, StationTextsArriveVerbatim) {
    struct TCase {
        const char* what;
        std::string text;
        bool exactAsText; // the TEXT column alone holds it (no BYTEA copy)
    };
    const TCase cases[] = {
        {"SQL metacharacters", "'); DROP TABLE tarvo.runs; --\\x00 $1 %s \"", true},
        {"UTF-8 letters",
         "\xC5\xBD"
         "alec \xC4\x8C"
         "as \xE2\x82\xAC",
         true},
        {"Latin-1 bytes", "S\xE9rie-\xFF\xFE", false},
        {"a cut UTF-8 sequence", "AB\xC5", false},
        {"a NUL byte",
         std::string("SN\0"
                     "42",
                     5),
         false},
        {"empty", "", true},
    };
    const int64_t start =
        1'910'000'000'000 + (std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    std::map<std::string, const TCase*> byUuid;
    int n = 0;
    for (const TCase& c : cases) {
        TCommissioningRunRecord run = NewRun(c.text, start + n++);
        run.PartNumber = c.text;
        run.Station = "st\xE9 " + c.text;
        run.Steps[0].Message = c.text;
        run.Steps[1].Figures = "{\"reply\":\"" + c.text + "\"}";
        run.Series[0].Name = c.text;
        StoreWhole(run);
        byUuid[run.Uuid] = &c;
    }
    Results::TPushCounts counts;
    std::string error;
    ASSERT_TRUE(Results::PushRuns(db, url, counts, error)) << error;
    EXPECT_EQ(counts.Pushed, static_cast<int64_t>(std::size(cases)));
    EXPECT_EQ(counts.Left, 0);

    const auto line = LineRuns(start);
    ASSERT_EQ(line.size(), std::size(cases));
    for (const auto& [uuid, c] : byUuid) {
        SCOPED_TRACE(c->what);
        const TCommissioningRunRecord& run = line.at(uuid);
        EXPECT_EQ(run.SerialNumber, c->text);
        EXPECT_EQ(run.PartNumber, c->text);
        EXPECT_EQ(run.Station, "st\xE9 " + c->text);
        EXPECT_EQ(run.Steps.at(0).Message, c->text);
        EXPECT_EQ(run.Steps.at(1).Figures, "{\"reply\":\"" + c->text + "\"}");
        EXPECT_EQ(
            ServerValue(url, "SELECT serial_number_bytes IS NULL FROM tarvo.runs WHERE uuid = $1", uuid),
            c->exactAsText ? "t" : "f");
        EXPECT_EQ(
            ServerValue(url,
                        "SELECT count(*) FROM tarvo.series AS s JOIN tarvo.runs AS r ON r.id = s.run_id "
                        "WHERE r.uuid = $1 AND coalesce(s.name_bytes, convert_to(s.name, 'UTF8')) = "
                        "coalesce(r.serial_number_bytes, convert_to(r.serial_number, 'UTF8'))",
                        uuid),
            "1");
    }
    EXPECT_EQ(ServerValue(url, "SELECT to_regclass('tarvo.runs') IS NOT NULL"), "t");
}

// Pushing twice stores once; a run the line holds already (its mark lost at the station) is only
// marked; a run still going on stays behind until it ends.
TEST_F(LineTest, PushIsIdempotentAndLeavesRunningRunsBehind) {
    const int64_t start =
        1'920'000'000'000 + (std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    std::vector<TCommissioningRunRecord> runs;
    for (int n = 0; n < 5; ++n) {
        runs.push_back(NewRun("SN-twice-" + std::to_string(n), start + n * 1000));
        StoreWhole(runs.back());
    }
    TCommissioningRunRecord going = NewRun("SN-going", start + 10'000);
    std::string error;
    ASSERT_TRUE(store.BeginRun(going, error)) << error;

    Results::TPushCounts counts;
    Results::TPushOptions options;
    options.BatchRuns = 2; // several batches
    ASSERT_TRUE(Results::PushRuns(db, url, counts, error, options)) << error;
    EXPECT_EQ(counts.ToPush, 5);
    EXPECT_EQ(counts.Pushed, 5);
    EXPECT_EQ(counts.AlreadyThere, 0);
    EXPECT_EQ(counts.Left, 0);
    EXPECT_EQ(LineRuns(start).size(), 5u);

    ASSERT_TRUE(Results::PushRuns(db, url, counts, error)) << error;
    EXPECT_EQ(counts.ToPush, 0);
    EXPECT_EQ(counts.Pushed, 0);

    // The station forgets that two runs went (a copy of its file from before the push).
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(results_test::Utf8(db).c_str(), &handle), SQLITE_OK);
    const std::string reset =
        "UPDATE runs SET pushed_ms = NULL WHERE uuid IN ('" + runs[1].Uuid + "', '" + runs[3].Uuid + "')";
    ASSERT_EQ(sqlite3_exec(handle, reset.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    ASSERT_TRUE(Results::PushRuns(db, url, counts, error)) << error;
    EXPECT_EQ(counts.ToPush, 2);
    EXPECT_EQ(counts.Pushed, 0);
    EXPECT_EQ(counts.AlreadyThere, 2);
    EXPECT_EQ(counts.Left, 0);

    ASSERT_TRUE(store.AddStep(going.Uuid, going.Steps[0], {}, error)) << error;
    ASSERT_TRUE(store.FinishRun(going.Uuid, Procedures::kVerdictFail, "stopped", going.StartMs + 5, error))
        << error;
    ASSERT_TRUE(Results::PushRuns(db, url, counts, error)) << error;
    EXPECT_EQ(counts.Pushed, 1);
    const auto line = LineRuns(start);
    ASSERT_EQ(line.size(), 6u);
    EXPECT_EQ(line.at(going.Uuid).Verdict, "FAIL");
    EXPECT_EQ(line.at(going.Uuid).Steps.size(), 1u);
    EXPECT_EQ(line.at(runs[4].Uuid).Steps.size(), runs[4].Steps.size());
}

// Failures leave the station's store as it was and say where they went wrong.
TEST_F(LineTest, FailuresLeaveTheStationUntouched) {
    StoreWhole(NewRun("SN-fail", 1'930'000'000'000));
    struct TCase {
        const char* what;
        std::string url;
        const char* expected;
    };
    const TCase cases[] = {
        // Nothing listens on port 1.
        {"no server", "postgresql://tarvo@127.0.0.1:1/line?connect_timeout=5",
         "push to 127.0.0.1:1/line failed after 0 of 1 runs: cannot connect"},
        {"a password in the URL", "postgresql://tarvo:hunter2@127.0.0.1:1/line", "~/.pgpass"},
        {"not a URL", "postgresql://[::1", "not a PostgreSQL URL"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Results::TPushCounts counts;
        std::string error;
        EXPECT_FALSE(Results::PushRuns(db, c.url, counts, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        int64_t left = 0;
        ASSERT_TRUE(store.CountUnpushedRuns(left, error)) << error;
        EXPECT_EQ(left, 1);
    }
}

// init on an empty database makes the tables, a second init changes nothing, and a schema newer
// than this program's is refused by init, push and the reader alike.
TEST(LineSchema, InitTwiceIsHarmlessAndANewerSchemaIsRefused) {
    const std::string spare = Env("TARVO_LINE_SPARE_URL");
    if (spare.empty()) GTEST_SKIP() << "TARVO_LINE_SPARE_URL is not set (scripts/test-line sets it)";
    ServerValue(spare, "DROP SCHEMA IF EXISTS tarvo CASCADE");
    int previous = -1;
    std::string error;
    std::vector<TCommissioningRunRecord> runs;
    EXPECT_FALSE(Results::LoadLineRuns(spare, 0, runs, error));
    EXPECT_NE(error.find("results init"), std::string::npos) << error;
    ASSERT_TRUE(Results::InitLineDatabase(spare, previous, error)) << error;
    EXPECT_EQ(previous, 0);
    ASSERT_TRUE(Results::InitLineDatabase(spare, previous, error)) << error;
    EXPECT_EQ(previous, Results::kLineSchemaVersion);
    EXPECT_EQ(ServerValue(spare, "SELECT count(*) FROM tarvo.schema_version"), "1");

    ServerValue(spare, "UPDATE tarvo.schema_version SET version = 99");
    EXPECT_FALSE(Results::InitLineDatabase(spare, previous, error));
    EXPECT_NE(error.find("version 99, newer"), std::string::npos) << error;
    EXPECT_FALSE(Results::LoadLineRuns(spare, 0, runs, error));
    EXPECT_NE(error.find("version 99, newer"), std::string::npos) << error;
    const fs::path dir = results_test::NewTempFolder("tarvo-line-schema");
    {
        TResultsStore store;
        ASSERT_TRUE(store.Open(dir / "s.sqlite", error)) << error;
        const auto run = SampleRun(Results::NewRunUuid(), "SN-newer", 1'940'000'000'000, 1);
        ASSERT_TRUE(store.BeginRun(run, error)) << error;
        ASSERT_TRUE(store.FinishRun(run.Uuid, "PASS", "", run.StartMs + 1, error)) << error;
    }
    Results::TPushCounts counts;
    EXPECT_FALSE(Results::PushRuns(dir / "s.sqlite", spare, counts, error));
    EXPECT_NE(error.find("version 99, newer"), std::string::npos) << error;
    EXPECT_EQ(counts.Left, 1);
    ServerValue(spare, "DROP SCHEMA tarvo CASCADE");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The background pusher pushes when started and when kicked, says what it did, and its Stop
// returns also while the server cannot be reached (the script runs this one with it stopped).
TEST_F(LineTest, PusherPushesWhenKicked) {
    const int64_t start =
        1'950'000'000'000 + (std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    StoreWhole(NewRun("SN-pusher-1", start));
    Results::TLinePusher pusher(db, url, std::chrono::hours(1));
    const auto waitFor = [&](uint64_t sequence) {
        Results::TLinePusher::TOutcome o;
        while ((o = pusher.LastOutcome()).Sequence < sequence)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return o;
    };
    auto outcome = waitFor(1);
    EXPECT_TRUE(outcome.Ok) << outcome.Text;
    EXPECT_EQ(outcome.Pushed, 1) << outcome.Text;
    EXPECT_NE(outcome.Text.find("results pushed to "), std::string::npos) << outcome.Text;
    StoreWhole(NewRun("SN-pusher-2", start + 1));
    StoreWhole(NewRun("SN-pusher-3", start + 2));
    pusher.Kick();
    outcome = waitFor(2);
    EXPECT_TRUE(outcome.Ok) << outcome.Text;
    EXPECT_EQ(outcome.Pushed, 2) << outcome.Text;
    EXPECT_NE(outcome.Text.find(": 2 runs"), std::string::npos) << outcome.Text;
    pusher.Stop();
    EXPECT_EQ(LineRuns(start).size(), 3u);
}

TEST(LinePusher, StopsWhileTheServerIsDown) {
    const std::string down = Env("TARVO_LINE_DOWN_URL");
    if (down.empty()) GTEST_SKIP() << "TARVO_LINE_DOWN_URL is not set (scripts/test-line sets it)";
    const fs::path dir = results_test::NewTempFolder("tarvo-line-down");
    std::string error;
    {
        TResultsStore store;
        ASSERT_TRUE(store.Open(dir / "s.sqlite", error)) << error;
        const auto run = SampleRun(Results::NewRunUuid(), "SN-down", 1'960'000'000'000, 1);
        ASSERT_TRUE(store.BeginRun(run, error)) << error;
        ASSERT_TRUE(store.FinishRun(run.Uuid, "PASS", "", run.StartMs + 1, error)) << error;
    }
    Results::TLinePusher pusher(dir / "s.sqlite", down, std::chrono::milliseconds(50));
    Results::TLinePusher::TOutcome o;
    while ((o = pusher.LastOutcome()).Sequence < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(o.Ok);
    EXPECT_NE(o.Text.find("failed after 0 of 1 runs"), std::string::npos) << o.Text;
    pusher.Kick();
    pusher.Stop(); // the test's time limit in the script catches a Stop that does not return
    TResultsStore store;
    int64_t left = 0;
    ASSERT_TRUE(store.Open(dir / "s.sqlite", error) && store.CountUnpushedRuns(left, error)) << error;
    EXPECT_EQ(left, 1);
    store.Close();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
