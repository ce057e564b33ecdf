// The production line's database: every station's commissioning runs in one PostgreSQL database,
// reached through libpq. The station's SQLite store stays the first record: a run goes to the
// line after it has ended there, and is marked sent in the station's store only once the line's
// server has committed it (store and forward). Sending is idempotent by the run's UUID, so a push
// cut off anywhere is simply done again.
//
// URLs are libpq's own (postgresql://user@host:port/db?sslmode=...). A URL that carries a password
// is refused: the password belongs in ~/.pgpass (or the file PGPASSFILE names), where it is not
// shown in process lists, shell histories or the window's settings. No message of this module
// carries a password.
#pragma once

#include "CommissioningRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Results {

// The line schema this program writes (table tarvo.schema_version). A later one is refused.
inline constexpr int kLineSchemaVersion = 1;
// Runs per server transaction: one commit (a flush of the server's log) carries many runs, and a
// push cut off loses at most one batch's work, which the next push does again.
inline constexpr int kPushBatchRuns = 100;
// Bounded waits where the URL names none: connecting, and a server that stops answering mid-push
// (TCP keepalives and the user timeout on the socket, a statement timeout on the server).
inline constexpr int kConnectTimeoutS = 10;
inline constexpr int kSocketTimeoutMs = 20000;
inline constexpr int kStatementTimeoutMs = 60000;

// True when `url` is a libpq connection URL or key=value string this module will use: it parses
// and carries no password. Otherwise `error` says why, without the password.
bool CheckLineUrl(const std::string& url, std::string& error);
// HOST:PORT/DB of `url` for messages (never the user's password); libpq's defaults where the
// URL leaves a part out.
std::string LineTarget(const std::string& url);

// Creates the line's tables (schema tarvo) or brings them up to kLineSchemaVersion; harmless when
// they are up to date. `previousVersion` is what the server had (0: nothing). Several stations
// running it at once are serialised on the server.
bool InitLineDatabase(const std::string& url, int& previousVersion, std::string& error);

struct TPushCounts {
    std::string Target;       // HOST:PORT/DB
    int64_t ToPush = 0;       // finished runs waiting when the push began
    int64_t Pushed = 0;       // runs the server took from this push
    int64_t AlreadyThere = 0; // runs the server held already (now marked sent here too)
    int64_t Left = 0;         // finished runs still waiting when the push ended
};

struct TPushOptions {
    int BatchRuns = kPushBatchRuns;
    int ConnectTimeoutS = kConnectTimeoutS;
    // A station without a store yet has nothing to push (the window's pusher); otherwise a
    // missing store is an error, as for every reading command.
    bool MissingStoreIsEmpty = false;
    // Asked between batches: true ends the push there (the runs sent so far stay marked).
    std::function<bool()> Stopping;
};

// Sends the station's finished runs that the line does not have yet, whole, in batches of one
// server transaction each, and marks each batch sent once the server has committed it. On failure
// `error` reads "push to HOST:PORT/DB failed after N of M runs: why"; the runs of the batches
// committed before it stay marked, the rest wait for the next push.
bool PushRuns(const std::filesystem::path& database, const std::string& url, TPushCounts& counts,
              std::string& error, const TPushOptions& options = {});

// Every run on the line's server started at or after `sinceMs`, oldest first: the header with its
// station, the steps with figures and limits (no series), device texts as their exact bytes.
bool LoadLineRuns(const std::string& url, int64_t sinceMs,
                  std::vector<Procedures::TCommissioningRunRecord>& runs, std::string& error);

// Pushes in the background for a front end: at once when started and when kicked, and on its own
// every `interval`. Its own thread, its own SQLite and PostgreSQL connections (nothing of the
// protocol layer), so a slow or absent server never holds up the caller. Stop() (and the
// destructor) ends it within the push's bounded waits: a running push ends after its batch, a
// connection attempt within the connect timeout.
class TLinePusher {
public:
    struct TOutcome {
        uint64_t Sequence = 0; // 0: no push has ended yet; one more for each push that has
        bool Ok = false;
        int64_t Pushed = 0;
        std::string Text; // "results pushed to HOST:PORT/DB: N runs" or the failure
    };

    TLinePusher(std::filesystem::path database, std::string url,
                std::chrono::milliseconds interval = std::chrono::seconds(60), int connectTimeoutS = 5);
    ~TLinePusher();
    TLinePusher(const TLinePusher&) = delete;
    TLinePusher& operator=(const TLinePusher&) = delete;

    // Push now (or as soon as the push going on has ended).
    void Kick();
    void Stop();
    TOutcome LastOutcome() const;

private:
    void Loop();

    const std::filesystem::path database_;
    const std::string url_;
    const std::chrono::milliseconds interval_;
    const int connectTimeoutS_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool kicked_ = true; // the first push goes at once
    std::atomic<bool> stopping_{false};
    TOutcome outcome_;
    std::thread thread_;
};

} // namespace Results
