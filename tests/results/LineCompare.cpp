// line-compare: checks that the line's database holds every finished run of the given station
// stores exactly once and whole (header and steps byte for byte, as many series), and with --only
// that it holds no other run. Prints what it compared; exit 1 naming the first difference.
//   line-compare --to URL [--only] DB...
#include "LineDatabase.h"
#include "ResultsStore.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Procedures::TCommissioningRunRecord;

// Prints the message and returns 1, so main can return its result directly.
int Fail(const std::string& what) {
    std::fprintf(stderr, "line-compare: %s\n", what.c_str());
    return 1;
}

// What differs between the station's and the line's record of a run; empty when nothing.
std::string Difference(const TCommissioningRunRecord& a, const TCommissioningRunRecord& b) {
    // Texts are compared in this order, and the first one that differs is the one named.
    const std::pair<const char*, std::pair<const std::string*, const std::string*>> texts[] = {
        {"station", {&a.Station, &b.Station}},
        {"serial number", {&a.SerialNumber, &b.SerialNumber}},
        {"part number", {&a.PartNumber, &b.PartNumber}},
        {"verdict", {&a.Verdict, &b.Verdict}},
        {"verdict reason", {&a.VerdictReason, &b.VerdictReason}},
        {"plan", {&a.PlanName, &b.PlanName}},
        {"plan hash", {&a.PlanHash, &b.PlanHash}},
        {"operator", {&a.Operator, &b.Operator}},
        {"adapter port", {&a.AdapterPort, &b.AdapterPort}},
        {"adapter serial", {&a.AdapterSerial, &b.AdapterSerial}},
        {"adapter version", {&a.AdapterVersion, &b.AdapterVersion}},
        {"layout", {&a.Layout, &b.Layout}},
        {"firmware", {&a.Firmware, &b.Firmware}},
        {"profile name", {&a.ProfileName, &b.ProfileName}},
        {"profile", {&a.Profile, &b.Profile}},
    };
    for (const auto& [name, pair] : texts)
        if (*pair.first != *pair.second) return std::string(name) + " differs";
    // The numeric header fields are checked together and named together.
    if (a.EncoderType != b.EncoderType || a.StartMs != b.StartMs || a.EndMs != b.EndMs)
        return "encoder type, start or end differs";
    // A different step count is reported before any step is compared, which keeps b.Steps indexed
    // within range by a's indices.
    if (a.Steps.size() != b.Steps.size())
        return std::to_string(a.Steps.size()) + " steps at the station, " + std::to_string(b.Steps.size()) +
               " on the line";
    // Steps are matched by position, not by their Order field, and every field of each must be
    // equal.
    for (size_t i = 0; i < a.Steps.size(); ++i) {
        const auto& x = a.Steps[i];
        const auto& y = b.Steps[i];
        if (x.Order != y.Order || x.Name != y.Name || x.Verdict != y.Verdict || x.Message != y.Message ||
            x.Figures != y.Figures || x.Limits != y.Limits || x.StartMs != y.StartMs || x.EndMs != y.EndMs)
            return "step " + std::to_string(x.Order) + " differs";
    }
    // Empty means the records agree. UUID and series are not compared here: the caller matches
    // runs by UUID and counts series itself.
    return {};
}

} // namespace

int main(int argc, char** argv) {
    std::string url;
    bool only = false;
    std::vector<std::string> stores;
    // Any argument other than --to with its value, or --only, is taken as a store path; that
    // includes an unknown option and a --to with no value after it.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--to" && i + 1 < argc)
            url = argv[++i];
        else if (a == "--only")
            only = true;
        else
            stores.push_back(a);
    }
    if (url.empty() || stores.empty()) {
        std::fprintf(stderr, "usage: line-compare --to URL [--only] DB...\n");
        return 2;
    }
    std::string error;
    std::vector<TCommissioningRunRecord> line;
    if (!Results::LoadLineRuns(url, 0, line, error)) return Fail(error);
    // Points into line, which stays unchanged while the map is in use; a UUID seen twice fails at
    // once.
    std::map<std::string, const TCommissioningRunRecord*> byUuid;
    for (const auto& run : line)
        if (!byUuid.emplace(run.Uuid, &run).second) return Fail("run " + run.Uuid + " is on the line twice");

    // The series are not in LoadLineRuns: their count per run comes straight from the server.
    std::map<std::string, long> seriesOnLine;
    {
        // A separate connection, used only for this one query.
        PGconn* conn = PQconnectdb(url.c_str());
        if (PQstatus(conn) != CONNECTION_OK) return Fail(PQerrorMessage(conn));
        // The left join keeps runs that have no series, and count of s.run_id counts only joined
        // rows, so such a run gets 0.
        PGresult* r =
            PQexec(conn, "SELECT r.uuid, count(s.run_id) FROM tarvo.runs AS r LEFT JOIN tarvo.series "
                         "AS s ON s.run_id = r.id GROUP BY r.uuid");
        if (PQresultStatus(r) != PGRES_TUPLES_OK) return Fail(PQresultErrorMessage(r));
        for (int row = 0; row < PQntuples(r); ++row)
            seriesOnLine[PQgetvalue(r, row, 0)] = std::atol(PQgetvalue(r, row, 1));
        PQclear(r);
        PQfinish(conn);
    }

    size_t compared = 0;
    for (const std::string& path : stores) {
        Results::TResultsStore store;
        std::vector<TCommissioningRunRecord> headers;
        // MustExist makes a path with no database fail instead of creating one.
        if (!store.Open(path, Results::OpenMode::MustExist, error) || !store.ListRuns({}, headers, error))
            return Fail(error);
        for (const auto& header : headers) {
            if (header.Verdict.empty()) continue; // still going on: not for the line yet
            TCommissioningRunRecord run;
            if (!store.LoadRun(header.Uuid, run, error)) return Fail(error);
            // A run stored in two of the given stores matches the first time and is then erased,
            // so the second store's copy fails as not on the line.
            const auto it = byUuid.find(run.Uuid);
            if (it == byUuid.end()) return Fail("run " + run.Uuid + " of " + path + " is not on the line");
            const std::string diff = Difference(run, *it->second);
            if (!diff.empty()) return Fail("run " + run.Uuid + " of " + path + ": " + diff);
            // operator[] reads 0 for a UUID the query did not return.
            if (seriesOnLine[run.Uuid] != static_cast<long>(run.Series.size()))
                return Fail("run " + run.Uuid + " of " + path + ": " + std::to_string(run.Series.size()) +
                            " series at the station, " + std::to_string(seriesOnLine[run.Uuid]) +
                            " on the line");
            // After all stores are read, what remains in byUuid are the line's runs that no given
            // store accounted for.
            byUuid.erase(it);
            ++compared;
        }
    }
    // With --only any leftover fails, and std::map order makes the named example the smallest
    // UUID.
    if (only && !byUuid.empty())
        return Fail(std::to_string(byUuid.size()) +
                    " runs on the line belong to none of these stations, such as " + byUuid.begin()->first);
    // compared counts the matched runs; stores.size() counts the databases given.
    std::printf("line-compare: %zu runs of %zu stations on the line, each once and whole\n", compared,
                stores.size());
    return 0;
}
