/*
 * Moves commissioning results between a station's local results store and a shared PostgreSQL line
 * database, and sets up that database's schema. A `TLineConnection` opens bounded-wait libpq
 * sessions and runs statements whose values always travel as bound `TParams`. A
 * `TServerTransaction` rolls back whatever it does not commit. Texts that are not exact NUL-free
 * UTF-8 are written as a readable text column plus an exact-bytes column, and read back through
 * `ColumnText`. `PushRuns` sends unpushed runs in batches, one server transaction per batch, and
 * marks them in the store only after the commit; `TLinePusher` repeats it on a background thread,
 * on a timer or on `Kick`.
 */
#include "LineDatabase.h"

#include "Commissioning.h"
#include "Report.h"
#include "ResultsStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace Results {

using Procedures::TCommissioningRunRecord;
using Procedures::TCommissioningSeries;
using Procedures::TCommissioningStepRecord;

namespace {

// ---- the server's schema ------------------------------------------------------------------------

// Each entry takes the line's schema from version `from` to `from + 1`; a later schema adds one
// and never edits an old one.
//
// Device texts (and everything else a station stores as text) are two columns: `x`, the text for
// people and queries, and `x_bytes`, NULL when `x` is exactly the station's bytes, otherwise the
// exact bytes. PostgreSQL's TEXT takes only valid text of the database's encoding and never a NUL
// byte, while an encoder's serial number may be any bytes; `x` then shows each stray byte as its
// Latin-1 letter (a NUL as U+2400) and `x_bytes` keeps what the station had. Readers take
// coalesce(x_bytes, x).
struct TMigration {
    // The schema version this entry starts from; after it succeeds the version is `from + 1`.
    int from;
    const char* sql;
};

// Applied in array order by `InitLineDatabase`, which skips every entry whose `from` is below the
// server's current version.
constexpr TMigration kLineMigrations[] = {
    {0, R"sql(
CREATE SCHEMA IF NOT EXISTS tarvo;
CREATE TABLE tarvo.schema_version (
    only_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (only_row),
    version INTEGER NOT NULL
);
CREATE TABLE tarvo.runs (
    id BIGSERIAL PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    station TEXT NOT NULL, station_bytes BYTEA,
    serial_number TEXT NOT NULL, serial_number_bytes BYTEA,
    part_number TEXT NOT NULL, part_number_bytes BYTEA,
    verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'INTERRUPTED')),
    verdict_reason TEXT NOT NULL, verdict_reason_bytes BYTEA,
    plan_name TEXT NOT NULL, plan_name_bytes BYTEA,
    plan_hash TEXT NOT NULL,
    operator TEXT NOT NULL, operator_bytes BYTEA,
    adapter_port TEXT NOT NULL, adapter_port_bytes BYTEA,
    adapter_serial TEXT NOT NULL, adapter_serial_bytes BYTEA,
    adapter_version TEXT NOT NULL, adapter_version_bytes BYTEA,
    encoder_type INTEGER NOT NULL,
    layout TEXT NOT NULL, layout_bytes BYTEA,
    firmware TEXT NOT NULL, firmware_bytes BYTEA,
    profile_name TEXT NOT NULL, profile_name_bytes BYTEA,
    profile_json TEXT NOT NULL, profile_json_bytes BYTEA,
    start_ms BIGINT NOT NULL,
    end_ms BIGINT NOT NULL,
    received TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX runs_by_start ON tarvo.runs (start_ms);
CREATE INDEX runs_by_station ON tarvo.runs (station, start_ms);
CREATE INDEX runs_by_serial ON tarvo.runs (serial_number, start_ms);
CREATE TABLE tarvo.steps (
    run_id BIGINT NOT NULL REFERENCES tarvo.runs (id) ON DELETE CASCADE,
    step_order INTEGER NOT NULL,
    name TEXT NOT NULL, name_bytes BYTEA,
    verdict TEXT NOT NULL,
    message TEXT NOT NULL, message_bytes BYTEA,
    figures_json TEXT NOT NULL, figures_json_bytes BYTEA,
    limits_json TEXT NOT NULL, limits_json_bytes BYTEA,
    start_ms BIGINT NOT NULL,
    end_ms BIGINT NOT NULL,
    PRIMARY KEY (run_id, step_order)
);
CREATE TABLE tarvo.series (
    run_id BIGINT NOT NULL REFERENCES tarvo.runs (id) ON DELETE CASCADE,
    series_order INTEGER NOT NULL,
    step_order INTEGER NOT NULL,
    name TEXT NOT NULL, name_bytes BYTEA,
    data_json TEXT NOT NULL, data_json_bytes BYTEA,
    PRIMARY KEY (run_id, series_order)
);
)sql"},
};

// Any number that only this program's schema changes use: concurrent inits wait for each other.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7305226461193)";

// ---- texts --------------------------------------------------------------------------------------

bool ExactAsText(const std::string& bytes) {
    // True when the bytes can go into a TEXT column unchanged: no NUL byte, and valid UTF-8.
    return bytes.find('\0') == std::string::npos && IsValidUtf8(bytes);
}

// The text column's value: valid UTF-8 stays, every other byte becomes its Latin-1 letter.
std::string ReadableText(const std::string& bytes) {
    // Example: the bytes "A", 0x00, "B" become "A", the three bytes E2 90 80, "B"; the station's
    // exact bytes then go to the `_bytes` column.
    std::string out;
    for (const char c : Utf8WithLatin1Fallback(bytes)) {
        if (c == '\0')
            out += "\xE2\x90\x80"; // U+2400 SYMBOL FOR NULL
        else
            out += c;
    }
    return out;
}

// libpq's messages end with a line break and may hold several lines: one line for a log or a
// terminal.
std::string Trimmed(std::string text) {
    // Trailing line breaks and spaces go first, so the one-line form never ends in a space.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::string out;
    // Line breaks and tabs become spaces, and any run of spaces collapses to one: "ERROR:
    // x\nDETAIL: y\n" becomes "ERROR: x DETAIL: y".
    for (const char c : text) {
        const char one = c == '\n' || c == '\t' ? ' ' : c;
        if (one != ' ' || out.empty() || out.back() != ' ') out += one;
    }
    return out;
}

// ---- connections --------------------------------------------------------------------------------

struct TConninfoFree {
    // Lets a `unique_ptr` release a `PQconninfoParse` result with the matching libpq call.
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using TConninfo = std::unique_ptr<PQconninfoOption, TConninfoFree>;

// Null and a one-line `error` when libpq cannot parse the URL; otherwise the parsed option array,
// freed when the returned pointer goes.
TConninfo ParseUrl(const std::string& url, std::string& error) {
    char* message = nullptr;
    TConninfo options(PQconninfoParse(url.c_str(), &message));
    if (!options) {
        // libpq's complaint names the part it could not read, never the whole URL.
        error = "not a PostgreSQL URL" + (message ? ": " + Trimmed(message) : std::string());
        PQfreemem(message);
    }
    return options;
}

// Walks the option array up to its entry with a null keyword; both an unset option and an unknown
// keyword give "".
std::string OptionValue(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::string(o->keyword) == keyword) return o->val ? o->val : "";
    return {};
}

struct TResultFree {
    // `PQclear` on destruction, so every early return frees its result.
    void operator()(PGresult* r) const { PQclear(r); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

// One bound parameter list. Texts go in libpq's text format, so they are NUL-free valid UTF-8
// here by construction; exact bytes go in binary format with their length. The statement's text
// never holds a value.
class TParams {
public:
    // Text format: libpq reads the value up to its terminating NUL, so the length pushed with it
    // does not matter.
    TParams& Text(const std::string& value) { return Add(value, 0, false); }
    // Integers go as decimal text; the server infers the column type because `Query` passes no
    // parameter types.
    TParams& Int(int64_t value) { return Add(std::to_string(value), 0, false); }
    // Binary format with an explicit length, so NUL and any other byte reach a BYTEA column
    // unchanged.
    TParams& Bytes(const std::string& value) { return Add(value, 1, false); }
    // A null pointer in `Pointers` tells libpq this parameter is SQL NULL.
    TParams& Null() { return Add({}, 0, true); }
    // A station text as its two columns.
    TParams& StationText(const std::string& bytes) {
        // Always adds exactly two parameters, matching an `x, x_bytes` column pair: "AB" gives
        // ("AB", NULL); "AB" plus 0xFF gives ("AB" plus the Latin-1 letter for 0xFF, the three raw
        // bytes).
        if (ExactAsText(bytes)) return Text(bytes).Null();
        return Text(ReadableText(bytes)).Bytes(bytes);
    }
    int Count() const { return static_cast<int>(values_.size()); }
    void Pointers(std::vector<const char*>& values, std::vector<int>& lengths,
                  std::vector<int>& formats) const {
        for (size_t i = 0; i < values_.size(); ++i) {
            // The pointers point into `values_`, so they stay valid only while this `TParams`
            // lives unchanged; `Query` uses them within one call.
            values.push_back(null_[i] ? nullptr : values_[i].data());
            lengths.push_back(static_cast<int>(values_[i].size()));
            formats.push_back(formats_[i]);
        }
    }

private:
    // The three vectors grow together, so index i describes the same parameter in each.
    TParams& Add(std::string value, int format, bool isNull) {
        values_.push_back(std::move(value));
        formats_.push_back(format);
        null_.push_back(isNull);
        return *this;
    }
    std::vector<std::string> values_;
    std::vector<int> formats_;
    std::vector<bool> null_;
};

// Owns one libpq connection for its lifetime; `Connect` must succeed before `Command`, `Query` or
// the schema checks.
class TLineConnection {
public:
    // Also runs after a failed connect, since `PQconnectdbParams` returns a connection object even
    // when it fails.
    ~TLineConnection() {
        if (conn_) PQfinish(conn_);
    }

    // Returns false with a one-line `error` naming the target; on success the server's notices are
    // dropped and every statement has the server-side statement timeout.
    bool Connect(const std::string& url, int connectTimeoutS, std::string& error) {
        std::string why;
        const TConninfo parsed = ParseUrl(url, why);
        if (!parsed) {
            error = why;
            return false;
        }
        // Kept for messages, so a lost connection can name host, port and database.
        target_ = LineTarget(url);
        // Our bounded waits come before the URL, so whatever the URL says itself wins.
        const std::string connectTimeout = std::to_string(connectTimeoutS);
        const std::string userTimeout = std::to_string(kSocketTimeoutMs);
        const std::string options = "-c statement_timeout=" + std::to_string(kStatementTimeoutMs);
        const char* keywords[] = {"connect_timeout",
                                  "keepalives",
                                  "keepalives_idle",
                                  "keepalives_interval",
                                  "keepalives_count",
                                  "tcp_user_timeout",
                                  "options",
                                  "application_name",
                                  "dbname",
                                  "client_encoding",
                                  nullptr};
        // Each value pairs with the keyword at the same index; `dbname` carries the whole URL,
        // expanded because of the final `1`, and `client_encoding` comes after it so UTF8 stays in
        // force.
        const char* values[] = {
            connectTimeout.c_str(), "1",         "10",   "5",    "2", userTimeout.c_str(), options.c_str(),
            "tarvo-workbench",      url.c_str(), "UTF8", nullptr};
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (!conn_) {
            error = "cannot connect to " + target_ + ": out of memory";
            return false;
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            error = "cannot connect to " + target_ + ": " + Trimmed(PQerrorMessage(conn_));
            return false;
        }
        // The server's notices (a shutdown's warning, a schema change's remarks) would reach the
        // program's standard error unasked; the failures they go with are reported as errors.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        return true;
    }

    const std::string& Target() const { return target_; }

    // A statement without values (schema, transactions).
    bool Command(const char* sql, std::string& error) {
        // For statements that return no rows; any other status, such as rows or an error, counts
        // as failure.
        TResult r(PQexec(conn_, sql));
        return Check(r.get(), PGRES_COMMAND_OK, error);
    }

    // `expected` is `PGRES_TUPLES_OK` for statements returning rows (including `INSERT ...
    // RETURNING`) and `PGRES_COMMAND_OK` otherwise; returns null with `error` set when the status
    // differs.
    TResult Query(const char* sql, const TParams& params, ExecStatusType expected, std::string& error) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        params.Pointers(values, lengths, formats);
        // Result format 0 asks for text results, which `ColumnText` and `ColumnInt` parse.
        TResult r(PQexecParams(conn_, sql, params.Count(), nullptr, values.data(), lengths.data(),
                               formats.data(), 0));
        if (!Check(r.get(), expected, error)) return nullptr;
        return r;
    }

    // The schema version on the server; 0 when there is none.
    bool SchemaVersion(int& version, std::string& error) {
        version = 0;
        // `to_regclass` gives NULL for a missing table instead of an error, so a fresh database is
        // not a failed statement.
        TResult exists = Query("SELECT to_regclass('tarvo.schema_version') IS NOT NULL", TParams(),
                               PGRES_TUPLES_OK, error);
        if (!exists) return false;
        // PostgreSQL prints a true boolean as "t"; anything else means no version table and leaves
        // version 0.
        if (std::string(PQgetvalue(exists.get(), 0, 0)) != "t") return true;
        TResult r = Query("SELECT version FROM tarvo.schema_version", TParams(), PGRES_TUPLES_OK, error);
        if (!r) return false;
        // A table with no row also leaves version 0.
        if (PQntuples(r.get()) == 1) version = std::atoi(PQgetvalue(r.get(), 0, 0));
        return true;
    }

    // The server's schema is this program's: older or missing asks for init, newer is refused.
    bool CheckSchema(std::string& error) {
        // Succeeds only on an exact match with `kLineSchemaVersion`; every other case sets an
        // error telling the user what to do.
        int version;
        if (!SchemaVersion(version, error)) return false;
        if (version == kLineSchemaVersion) return true;
        if (version > kLineSchemaVersion)
            error = "the line database's schema is version " + std::to_string(version) +
                    ", newer than this program's (" + std::to_string(kLineSchemaVersion) + ")";
        else if (version == 0)
            error =
                "the line database has no results tables yet: run 'tarvo-cli results init --to URL' first";
        else
            error = "the line database's schema is version " + std::to_string(version) +
                    ", older than this program's: run 'tarvo-cli results init --to URL' first";
        return false;
    }

private:
    // Error text preference: the result's own message, then the connection's, then a status name
    // or "no answer", so `error` is never empty on failure.
    bool Check(PGresult* r, ExecStatusType expected, std::string& error) {
        if (r && PQresultStatus(r) == expected) return true;
        const std::string message = r ? Trimmed(PQresultErrorMessage(r)) : std::string();
        error = message.empty() ? Trimmed(PQerrorMessage(conn_)) : message;
        if (error.empty())
            error = r ? std::string("unexpected answer from the server: ") + PQresStatus(PQresultStatus(r))
                      : "the server gave no answer";
        // Appended whenever the connection is down, so a caller can tell a broken link from a
        // rejected statement.
        if (PQstatus(conn_) == CONNECTION_BAD) error += " (the connection to " + target_ + " is lost)";
        return false;
    }

    PGconn* conn_ = nullptr;
    std::string target_;
};

// Rolls back unless committed; a lost connection just ends with it.
class TServerTransaction {
public:
    // Holds a reference: the connection must outlive the transaction.
    explicit TServerTransaction(TLineConnection& c) : c_(c) {}
    ~TServerTransaction() {
        std::string ignored;
        // Any failure is dropped, as a destructor cannot report it.
        if (open_) c_.Command("ROLLBACK", ignored);
    }
    // The transaction counts as open only if BEGIN succeeded, so a failed BEGIN leads to no
    // ROLLBACK.
    bool Begin(const char* sql, std::string& error) { return open_ = c_.Command(sql, error); }
    bool Commit(std::string& error) {
        // Cleared before COMMIT so that a failed COMMIT is not followed by a ROLLBACK in the
        // destructor; the server has ended the transaction either way.
        open_ = false;
        return c_.Command("COMMIT", error);
    }

private:
    TLineConnection& c_;
    bool open_ = false;
};

// "($1, ..., $k), ($k+1, ...)": the statement's text depends on how many rows go in, never on
// what they hold.
std::string Placeholders(int rows, int perRow) {
    // Example: rows 2, perRow 3 give "($1, $2, $3), ($4, $5, $6)"; parameters are numbered across
    // rows.
    std::string out;
    int n = 0;
    for (int r = 0; r < rows; ++r) {
        out += r ? ", (" : "(";
        for (int c = 0; c < perRow; ++c)
            out += (c ? ", $" : "$") + std::to_string(++n);
        out += ")";
    }
    return out;
}

// Its 32 placeholders match the parameters `InsertRun` binds in column order. A duplicate uuid
// inserts nothing and returns no row, which is how `InsertRun` tells an existing run apart.
constexpr const char* kInsertRun =
    "INSERT INTO tarvo.runs (uuid, station, station_bytes, serial_number, serial_number_bytes, part_number, "
    "part_number_bytes, verdict, verdict_reason, verdict_reason_bytes, plan_name, plan_name_bytes, "
    "plan_hash, "
    "operator, operator_bytes, adapter_port, adapter_port_bytes, adapter_serial, adapter_serial_bytes, "
    "adapter_version, adapter_version_bytes, encoder_type, layout, layout_bytes, firmware, firmware_bytes, "
    "profile_name, profile_name_bytes, profile_json, profile_json_bytes, start_ms, end_ms) VALUES ($1, $2, "
    "$3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, "
    "$25, $26, $27, $28, $29, $30, $31, $32) ON CONFLICT (uuid) DO NOTHING RETURNING id";

// Parameters per row in the steps and series inserts; each must equal what `InsertRun` binds per
// row, counting two for every station text.
constexpr int kStepColumns = 13;
constexpr int kSeriesColumns = 7;
// PostgreSQL takes at most 65535 parameters in a statement.
constexpr int kRowsPerInsert = 1000;

// One run whole; `inserted` false when the server held it already (its steps and series came
// with it then, in the transaction that stored it).
bool InsertRun(TLineConnection& c, const TCommissioningRunRecord& run, bool& inserted, std::string& error) {
    TParams p;
    p.Text(run.Uuid)
        .StationText(run.Station)
        .StationText(run.SerialNumber)
        .StationText(run.PartNumber)
        .Text(run.Verdict)
        .StationText(run.VerdictReason)
        .StationText(run.PlanName)
        .Text(ReadableText(run.PlanHash))
        .StationText(run.Operator)
        .StationText(run.AdapterPort)
        .StationText(run.AdapterSerial)
        .StationText(run.AdapterVersion)
        .Int(run.EncoderType)
        .StationText(run.Layout)
        .StationText(run.Firmware)
        .StationText(run.ProfileName)
        .StationText(run.Profile)
        .Int(run.StartMs)
        .Int(run.EndMs);
    TResult r = c.Query(kInsertRun, p, PGRES_TUPLES_OK, error);
    if (!r) return false;
    inserted = PQntuples(r.get()) == 1;
    if (!inserted) return true;
    const std::string runId = PQgetvalue(r.get(), 0, 0);
    // Steps go in chunks of `kRowsPerInsert`: 2500 steps give inserts of 1000, 1000 and 500 rows,
    // each at most 13000 parameters.
    for (size_t first = 0; first < run.Steps.size(); first += kRowsPerInsert) {
        // The last chunk takes whatever is left.
        const size_t rows = std::min(run.Steps.size() - first, static_cast<size_t>(kRowsPerInsert));
        TParams s;
        for (size_t i = first; i < first + rows; ++i) {
            const TCommissioningStepRecord& step = run.Steps[i];
            s.Text(runId)
                .Int(step.Order)
                .StationText(step.Name)
                .Text(ReadableText(step.Verdict))
                .StationText(step.Message)
                .StationText(step.Figures)
                .StationText(step.Limits)
                .Int(step.StartMs)
                .Int(step.EndMs);
        }
        // The statement text is built per chunk because the number of placeholder rows changes
        // with the chunk's size.
        const std::string sql =
            "INSERT INTO tarvo.steps (run_id, step_order, name, name_bytes, verdict, message, message_bytes, "
            "figures_json, figures_json_bytes, limits_json, limits_json_bytes, start_ms, end_ms) VALUES " +
            Placeholders(static_cast<int>(rows), kStepColumns) + " ON CONFLICT DO NOTHING";
        if (!c.Query(sql.c_str(), s, PGRES_COMMAND_OK, error)) return false;
    }
    // Series go in the same chunked way, at 7 parameters per row.
    for (size_t first = 0; first < run.Series.size(); first += kRowsPerInsert) {
        const size_t rows = std::min(run.Series.size() - first, static_cast<size_t>(kRowsPerInsert));
        TParams s;
        for (size_t i = first; i < first + rows; ++i) {
            const TCommissioningSeries& one = run.Series[i];
            // The series order is the position in the whole run, counted from 1, so chunks
            // continue the numbering: the first row of the second chunk is 1001.
            s.Text(runId)
                .Int(static_cast<int64_t>(i) + 1)
                .Int(one.StepOrder)
                .StationText(one.Name)
                .StationText(one.Data);
        }
        const std::string sql =
            "INSERT INTO tarvo.series (run_id, series_order, step_order, name, name_bytes, "
            "data_json, data_json_bytes) VALUES " +
            Placeholders(static_cast<int>(rows), kSeriesColumns) + " ON CONFLICT DO NOTHING";
        if (!c.Query(sql.c_str(), s, PGRES_COMMAND_OK, error)) return false;
    }
    return true;
}

// A text column pair of a result row: the exact bytes where the server kept them, else the text.
std::string ColumnText(PGresult* r, int row, int textColumn) {
    // The exact-bytes column must be the one right after the text column, as in every pair of the
    // schema and the SELECTs below.
    if (!PQgetisnull(r, row, textColumn + 1)) {
        size_t length = 0;
        // In text results a BYTEA arrives escaped; unescaping gives back the stored bytes, and a
        // failure falls through to the text column.
        unsigned char* bytes = PQunescapeBytea(
            reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, textColumn + 1)), &length);
        if (bytes) {
            std::string out(reinterpret_cast<const char*>(bytes), length);
            PQfreemem(bytes);
            return out;
        }
    }
    // Explicit length from the result, so the text is taken whole.
    return std::string(PQgetvalue(r, row, textColumn), static_cast<size_t>(PQgetlength(r, row, textColumn)));
}

int64_t ColumnInt(PGresult* r, int row, int column) {
    // No error detection: a NULL or non-numeric value gives 0; the columns read this way are all
    // NOT NULL integers.
    return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

} // namespace

// ---- URLs ---------------------------------------------------------------------------------------

bool CheckLineUrl(const std::string& url, std::string& error) {
    // Every public entry point begins here, so empty, unparsable and password-carrying URLs are
    // refused before any connection.
    if (url.empty()) {
        error = "no line database URL given";
        return false;
    }
    std::string why;
    const TConninfo parsed = ParseUrl(url, why);
    if (!parsed) {
        error = why;
        return false;
    }
    // A password in the URL is refused outright.
    if (!OptionValue(parsed.get(), "password").empty()) {
        error = "the URL of " + LineTarget(url) +
                " carries a password: leave it out and put it in ~/.pgpass (or the file PGPASSFILE names)";
        return false;
    }
    return true;
}

// Names the database for messages without any credential. Example: an URL naming no host, port,
// database or user gives "localhost:5432/(the user's database)".
std::string LineTarget(const std::string& url) {
    std::string ignored;
    const TConninfo parsed = ParseUrl(url, ignored);
    if (!parsed) return "the line database";
    std::string host = OptionValue(parsed.get(), "host");
    if (host.empty()) host = OptionValue(parsed.get(), "hostaddr");
    // These fallbacks are libpq's defaults for a missing host and port.
    if (host.empty()) host = "localhost";
    std::string port = OptionValue(parsed.get(), "port");
    if (port.empty()) port = "5432";
    std::string db = OptionValue(parsed.get(), "dbname");
    if (db.empty()) db = OptionValue(parsed.get(), "user");
    if (db.empty()) db = "(the user's database)";
    return host + ":" + port + "/" + db;
}

// ---- init ---------------------------------------------------------------------------------------

bool InitLineDatabase(const std::string& url, int& previousVersion, std::string& error) {
    // Reset first, so a caller sees 0 on every early failure.
    previousVersion = 0;
    if (!CheckLineUrl(url, error)) return false;
    TLineConnection c;
    std::string why;
    // Prefixed to every error below.
    const std::string what = "init of " + LineTarget(url) + " failed: ";
    if (!c.Connect(url, kConnectTimeoutS, why)) {
        error = what + why;
        return false;
    }
    // The whole init is one transaction: the migrations and the version row commit together or not
    // at all.
    TServerTransaction t(c);
    int version = 0;
    // The advisory lock is held until the transaction ends, so a second concurrent init waits here
    // and then reads the version the first one committed.
    if (!t.Begin("BEGIN", why) || !c.Query(kSchemaLock, TParams(), PGRES_TUPLES_OK, why) ||
        !c.SchemaVersion(version, why)) {
        error = what + why;
        return false;
    }
    previousVersion = version;
    // A newer schema is left untouched.
    if (version > kLineSchemaVersion) {
        error = what + "the line database's schema is version " + std::to_string(version) +
                ", newer than this program's (" + std::to_string(kLineSchemaVersion) + ")";
        return false;
    }
    if (version == kLineSchemaVersion) return true; // the transaction only read: rolled back
    // Example: from version 0, the entry with `from` 0 runs and `version` becomes 1; entries below
    // the starting version are skipped.
    for (const TMigration& m : kLineMigrations) {
        if (m.from < version) continue;
        if (!c.Command(m.sql, why)) {
            error = what + "schema update from version " + std::to_string(m.from) + ": " + why;
            return false;
        }
        // Tracks the version reached, so an error names the step that failed and the row written
        // below holds the last version applied.
        version = m.from + 1;
    }
    TParams p;
    p.Int(version);
    // The single-row table keeps one version: the first init inserts it, later ones overwrite it.
    if (!c.Query(
            "INSERT INTO tarvo.schema_version (version) VALUES ($1) ON CONFLICT (only_row) DO UPDATE SET "
            "version = EXCLUDED.version",
            p, PGRES_COMMAND_OK, why) ||
        !t.Commit(why)) {
        error = what + why;
        return false;
    }
    return true;
}

// ---- push ---------------------------------------------------------------------------------------

bool PushRuns(const std::filesystem::path& database, const std::string& url, TPushCounts& counts,
              std::string& error, const TPushOptions& options) {
    // Reset and target filled before the URL check, so a failure message can always name the
    // target.
    counts = {};
    counts.Target = LineTarget(url);
    if (!CheckLineUrl(url, error)) return false;
    // Every failure after the store is counted reports how far the push got, as "after N of M
    // runs".
    const auto failed = [&](const std::string& why) {
        error = "push to " + counts.Target + " failed after " +
                std::to_string(counts.Pushed + counts.AlreadyThere) + " of " + std::to_string(counts.ToPush) +
                " runs: " + why;
        return false;
    };
    std::error_code ec;
    // With this option a station that has never stored a run returns success with `ToPush` 0,
    // without connecting.
    if (options.MissingStoreIsEmpty && !std::filesystem::exists(database, ec)) return true;
    TResultsStore store;
    std::string why;
    if (!store.Open(database, OpenMode::MustExist, why) || !store.CountUnpushedRuns(counts.ToPush, why)) {
        error = "push to " + counts.Target + " failed: " + why;
        return false;
    }
    // Until a batch is marked, every counted run is still left.
    counts.Left = counts.ToPush;
    TLineConnection c;
    if (!c.Connect(url, options.ConnectTimeoutS, why) || !c.CheckSchema(why)) return failed(why);
    // Only the runs waiting when the push began: a station that keeps finishing runs does not
    // keep one push going, and "N of M" keeps its meaning.
    std::set<std::string> sent;
    // A zero or negative option falls back to `kPushBatchRuns`.
    const int batchRuns = options.BatchRuns > 0 ? options.BatchRuns : kPushBatchRuns;
    // Stops once as many runs as were counted at the start have been handled, even if the store
    // has gained runs since.
    while (counts.Pushed + counts.AlreadyThere < counts.ToPush) {
        // Checked only between batches; a batch in progress completes or rolls back as a whole,
        // and a stop still returns true.
        if (options.Stopping && options.Stopping()) break;
        // Each batch is capped at what remains of the starting count.
        const int64_t room = counts.ToPush - counts.Pushed - counts.AlreadyThere;
        std::vector<TCommissioningRunRecord> batch;
        if (!store.LoadUnpushedRuns(static_cast<int>(std::min<int64_t>(batchRuns, room)), batch, why))
            return failed(why);
        // The store has fewer unpushed runs than counted; nothing more to do.
        if (batch.empty()) break;
        std::vector<std::string> uuids;
        int64_t pushed = 0, already = 0;
        // One transaction per batch: either all of its runs reach the server or none do.
        TServerTransaction t(c);
        if (!t.Begin("BEGIN", why)) return failed(why);
        for (const TCommissioningRunRecord& run : batch) {
            // A run marked after the last batch yet offered again would be sent forever.
            if (!sent.insert(run.Uuid).second)
                return failed("run " + run.Uuid +
                              " was sent but the station's store does not keep it marked");
            bool inserted = false;
            if (!InsertRun(c, run, inserted, why)) return failed("run " + run.Uuid + ": " + why);
            // A run already on the server is counted apart, not as pushed, but is still marked
            // sent below.
            ++(inserted ? pushed : already);
            uuids.push_back(run.Uuid);
        }
        if (!t.Commit(why)) return failed(why);
        // The server has the batch: from here on a failure only means the next push finds these
        // runs there already.
        if (!store.MarkPushed(uuids, Procedures::WallClockMs(), why))
            return failed("the server committed " + std::to_string(uuids.size()) +
                          " runs but the station could not mark them sent: " + why);
        // Counts move only after the store has marked the batch, so "N of M" in a failure counts
        // only runs done on both sides.
        counts.Pushed += pushed;
        counts.AlreadyThere += already;
        counts.Left = counts.ToPush - counts.Pushed - counts.AlreadyThere;
    }
    // The final `Left` is the store's count now, so it includes runs finished during the push.
    if (!store.CountUnpushedRuns(counts.Left, why)) return failed(why);
    return true;
}

// ---- reading the line ---------------------------------------------------------------------------

bool LoadLineRuns(const std::string& url, int64_t sinceMs, std::vector<TCommissioningRunRecord>& runs,
                  std::string& error) {
    // Cleared first, so every failure leaves the output empty.
    runs.clear();
    if (!CheckLineUrl(url, error)) return false;
    TLineConnection c;
    std::string why;
    const std::string what = "reading the runs of " + LineTarget(url) + " failed: ";
    if (!c.Connect(url, kConnectTimeoutS, why) || !c.CheckSchema(why)) {
        error = what + why;
        return false;
    }
    // One snapshot for the headers and the steps: a station pushing meanwhile adds whole runs.
    TServerTransaction t(c);
    if (!t.Begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", why)) {
        error = what + why;
        return false;
    }
    TParams p;
    p.Int(sinceMs);
    TResult r = c.Query(
        "SELECT id, uuid, station, station_bytes, serial_number, serial_number_bytes, part_number, "
        "part_number_bytes, verdict, verdict_reason, verdict_reason_bytes, plan_name, plan_name_bytes, "
        "plan_hash, "
        "operator, operator_bytes, adapter_port, adapter_port_bytes, adapter_serial, adapter_serial_bytes, "
        "adapter_version, adapter_version_bytes, encoder_type, layout, layout_bytes, firmware, "
        "firmware_bytes, "
        "profile_name, profile_name_bytes, profile_json, profile_json_bytes, start_ms, end_ms "
        "FROM tarvo.runs WHERE start_ms >= $1 ORDER BY start_ms, id",
        p, PGRES_TUPLES_OK, why);
    if (!r) {
        error = what + why;
        return false;
    }
    // Maps a run's server id to its index in `runs`, so each step row can find its run.
    std::map<int64_t, size_t> byId;
    const int n = PQntuples(r.get());
    runs.reserve(static_cast<size_t>(n));
    // Rows arrive ordered by start time, then id, and `runs` keeps that order.
    for (int row = 0; row < n; ++row) {
        PGresult* g = r.get();
        TCommissioningRunRecord run;
        run.Uuid = PQgetvalue(g, row, 1);
        run.Station = ColumnText(g, row, 2);
        run.SerialNumber = ColumnText(g, row, 4);
        run.PartNumber = ColumnText(g, row, 6);
        run.Verdict = PQgetvalue(g, row, 8);
        run.VerdictReason = ColumnText(g, row, 9);
        run.PlanName = ColumnText(g, row, 11);
        run.PlanHash = PQgetvalue(g, row, 13);
        run.Operator = ColumnText(g, row, 14);
        run.AdapterPort = ColumnText(g, row, 16);
        run.AdapterSerial = ColumnText(g, row, 18);
        run.AdapterVersion = ColumnText(g, row, 20);
        run.EncoderType = static_cast<int>(ColumnInt(g, row, 22));
        run.Layout = ColumnText(g, row, 23);
        run.Firmware = ColumnText(g, row, 25);
        run.ProfileName = ColumnText(g, row, 27);
        run.Profile = ColumnText(g, row, 29);
        run.StartMs = ColumnInt(g, row, 31);
        run.EndMs = ColumnInt(g, row, 32);
        // The id is read for this lookup only.
        byId[ColumnInt(g, row, 0)] = runs.size();
        runs.push_back(std::move(run));
    }
    // The same filter as the first query, and the same REPEATABLE READ snapshot, so these steps
    // belong to the runs already read.
    r = c.Query(
        "SELECT s.run_id, s.step_order, s.name, s.name_bytes, s.verdict, s.message, s.message_bytes, "
        "s.figures_json, s.figures_json_bytes, s.limits_json, s.limits_json_bytes, s.start_ms, s.end_ms "
        "FROM tarvo.steps AS s JOIN tarvo.runs AS r ON r.id = s.run_id WHERE r.start_ms >= $1 "
        "ORDER BY s.run_id, s.step_order",
        p, PGRES_TUPLES_OK, why);
    if (!r) {
        // A half-filled list is never returned.
        runs.clear();
        error = what + why;
        return false;
    }
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        PGresult* g = r.get();
        const auto it = byId.find(ColumnInt(g, row, 0));
        // Guards against a step whose run was not read in the first query.
        if (it == byId.end()) continue;
        TCommissioningStepRecord step;
        step.Order = static_cast<int>(ColumnInt(g, row, 1));
        step.Name = ColumnText(g, row, 2);
        step.Verdict = PQgetvalue(g, row, 4);
        step.Message = ColumnText(g, row, 5);
        step.Figures = ColumnText(g, row, 7);
        step.Limits = ColumnText(g, row, 9);
        step.StartMs = ColumnInt(g, row, 11);
        step.EndMs = ColumnInt(g, row, 12);
        // Ordered by run and step order, so each run's steps are appended in order. The read-only
        // transaction is never committed; its destructor rolls it back.
        runs[it->second].Steps.push_back(std::move(step));
    }
    return true;
}

// ---- the background pusher ----------------------------------------------------------------------

TLinePusher::TLinePusher(std::filesystem::path database, std::string url, std::chrono::milliseconds interval,
                         int connectTimeoutS)
    : database_(std::move(database)), url_(std::move(url)), interval_(interval),
      connectTimeoutS_(connectTimeoutS) {
    // Started last, so `Loop` finds every member already set.
    thread_ = std::thread([this] { Loop(); });
}

TLinePusher::~TLinePusher() {
    Stop();
}

// Requests an immediate push without waiting for the interval; a kick during a push triggers
// another push as soon as it ends.
void TLinePusher::Kick() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kicked_ = true;
    }
    wake_.notify_all();
}

// Safe to call more than once: the thread is joined only while joinable. It waits for the current
// push to stop between batches.
void TLinePusher::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// A copy taken under the lock, so the caller never sees a half-written outcome.
TLinePusher::TOutcome TLinePusher::LastOutcome() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_;
}

// One push per wake-up; the lock is held only while waiting and while writing the outcome, never
// during the push itself.
void TLinePusher::Loop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate catches a kick or stop made before the wait began; a timeout with
            // neither flag set still pushes.
            wake_.wait_for(lock, interval_, [this] { return kicked_ || stopping_; });
            // A stop wins over a pending kick.
            if (stopping_) return;
            kicked_ = false;
        }
        TPushOptions options;
        options.ConnectTimeoutS = connectTimeoutS_;
        options.MissingStoreIsEmpty = true;
        // Read without the mutex, through the atomic load, so a `Stop` during the push ends it
        // between batches.
        options.Stopping = [this] { return stopping_.load(); };
        TPushCounts counts;
        std::string error;
        const bool ok = PushRuns(database_, url_, counts, error, options);
        std::lock_guard<std::mutex> lock(mutex_);
        // Advances on every attempt, so a reader can tell a new outcome from an unchanged one.
        ++outcome_.Sequence;
        outcome_.Ok = ok;
        outcome_.Pushed = counts.Pushed;
        // `ToPush` 0 covers both a missing store and a store with nothing unpushed; in the first
        // case no connection was made.
        if (ok && counts.ToPush == 0) {
            // The server was not asked: saying "pushed" here would claim a line that may be down.
            outcome_.Text = "results: none waiting to be pushed to " + counts.Target;
        } else if (ok) {
            outcome_.Text = "results pushed to " + counts.Target + ": " + std::to_string(counts.Pushed) +
                            (counts.Pushed == 1 ? " run" : " runs");
            if (counts.AlreadyThere)
                outcome_.Text += ", " + std::to_string(counts.AlreadyThere) + " there already";
            if (counts.Left) outcome_.Text += ", " + std::to_string(counts.Left) + " left";
        } else {
            outcome_.Text = "results " + error;
        }
    }
}

} // namespace Results
