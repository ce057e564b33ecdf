/*
 * Implements tarvo-cli's "results" subcommand. RunResults parses the arguments into a
 * TResultsOptions, rejects any option the chosen action does not take, and hands off to one action
 * function. The reading actions (list, show, export, report and summary) open an existing station
 * database through OpenStore, or for summary --from a line database, and print or write what they
 * load. The init and push actions reach the line's PostgreSQL database through LineUrl and do
 * their work only in builds with TARVO_HAVE_LINE. Problems with the command line end in Usage, and
 * failures of the store, the server or a file end in Failure, which under --json prints an object
 * with "ok": false instead of a line on stderr.
 */
#include "CliResults.h"

#include "CliCommand.h"
#include "CliOutput.h"
#include "CommandLineOptions.h"
#include "FiguresText.h"
#include "Files.h"
#ifdef TARVO_HAVE_LINE
#include "LineDatabase.h"
#endif
#include "Report.h"
#include "ResultsStore.h"
#include "StandardDescriptors.h"
#include "Summary.h"
#include "TimeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

namespace cli {

// Kept outside the anonymous namespace, unlike kResultsUsage, which RunResults prints whole for
// --help.
const char* const kResultsSubcommandUsage =
    "  results          list | show RUN | export --csv | report RUN --out FILE | summary --html FILE:\n"
    "                   the commissioning runs in the results database; init | push --to URL: the\n"
    "                   line's database\n";

namespace {

using nlohmann::json;
using Procedures::TCommissioningRunRecord;

// The per-action option lists in RunResults and the checks in each action function keep to what
// this text promises, so a change to one needs the same change in the other.
const char* const kResultsUsage =
    "Usage: tarvo-cli results list [FILTERS] [--db PATH] [--json] | results show RUN [--db PATH] [--json]\n"
    "                         | results export --csv [FILTERS] [--db PATH]\n"
    "                         | results report RUN --out FILE [--db PATH]\n"
    "                         | results init --to URL [--json]\n"
    "                         | results push --to URL [--db PATH] [--json]\n"
    "                         | results summary [--db PATH | --from URL] [--since DATE] [--reports DIR]\n"
    "                                           --html FILE\n"
    "\n"
    "The commissioning runs in the results database (by default results.sqlite in the user's data\n"
    "folder: $XDG_DATA_HOME/tarvo-workbench or ~/.local/share/tarvo-workbench on Linux,\n"
    "%LOCALAPPDATA%\\tarvo-workbench on Windows). Needs no adapter.\n"
    "  list     the runs, newest first: UUID, start (local time), verdict, serial number, part\n"
    "           number, plan\n"
    "  show     one run whole: identity, adapter, plan, each step's figures, limits and verdict,\n"
    "           the series kept\n"
    "  export   one CSV row per run and step (RFC 4180, times in UTC) on standard output\n"
    "  report   the run's HTML report into FILE (written whole or not at all)\n"
    "  init     creates the production line's PostgreSQL tables (schema tarvo) at URL, or brings\n"
    "           them up to this program's version; harmless when they are up to date\n"
    "  push     copies the finished runs the line's database does not have yet, whole, to URL\n"
    "           and marks them sent in the station's database once the server has committed\n"
    "           them (a run the server holds already is only marked); the rest wait for the next\n"
    "           push. Prints how many runs went, were there already and are left\n"
    "  summary  the line's summary page into FILE (one HTML file, written whole or not at all):\n"
    "           runs, yield and first-pass yield per day and per station, the failing steps by\n"
    "           count, the noise and error-map figures against their limits, the failed encoders\n"
    "           with links to their reports\n"
    "RUN is a run's UUID or its first characters (at least 4), as long as only one run has them.\n"
    "URL is libpq's: postgresql://USER@HOST:PORT/DB?sslmode=... (or key=value pairs). A URL with\n"
    "a password is refused: put the password in ~/.pgpass or the file PGPASSFILE names. Where the\n"
    "URL sets none, connecting waits at most 10 s and a server that stops answering ends the push\n"
    "within about 20 s.\n"
    "FILTERS (list, export):\n"
    "  --serial S     only runs of the encoder with serial number S\n"
    "  --since DATE   only runs started then or later: YYYY-MM-DD (local midnight) or an ISO 8601\n"
    "                 time (YYYY-MM-DDTHH:MM[:SS], local, or with Z or +HH:MM)\n"
    "  --verdict V    only runs with verdict V: PASS, FAIL or INTERRUPTED\n"
    "  --limit N      at most N runs (the newest)\n"
    "  (summary takes --since only)\n"
    "Options:\n"
    "  --db PATH      the results database to read (never created by these commands)\n"
    "  --out FILE     report: the file to write (replaced when it exists)\n"
    "  --to URL       init, push: the line's database\n"
    "  --html FILE    summary: the page to write (replaced when it exists)\n"
    "  --from URL     summary: read the line database at URL instead of a station's --db\n"
    "  --reports DIR  summary: where the failed runs' reports are (default: reports beside the\n"
    "                 database; with --from, none unless given); a report not there is named\n"
    "                 without a link\n"
    "  --json         one JSON object with \"ok\" (list, show, init, push)\n"
    "Exit status: 0 success (also a summary of no runs), 1 no such database or run (or it cannot be\n"
    "read, or a file cannot be written), the line's server unreachable or failing, 2 bad usage (also\n"
    "a URL with a password, or a build without the line database).\n";

// Filter puts this in TRunFilter::Limit when --limit is absent; --limit itself only accepts 1 to
// 1000000000, so a limit the user gave can never equal this default.
constexpr int kDefaultListLimit = 0;

// A device text for JSON: valid UTF-8 as it is, every other byte as its Latin-1 character, as
// tarvo-cli's other JSON output carries device bytes.
std::string JsonText(const std::string& bytes) {
    return Results::Utf8WithLatin1Fallback(bytes);
}

// A JSON text kept in the store as JSON again; anything that does not parse as a string.
json EmbeddedJson(const std::string& text) {
    // Parsing with exceptions off yields a discarded value instead of throwing, so a malformed
    // figures or limits column cannot make show --json fail: "12.5" becomes the number 12.5, while
    // "abc" is kept as the string "abc".
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return JsonText(text);
    return j;
}

std::string Dump(const json& j) {
    // Indent -1 gives one compact line, ensure_ascii false keeps UTF-8 as it is, and the replace
    // handler turns invalid UTF-8 into U+FFFD instead of throwing while dumping.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Shared by list --json and show --json; show adds profile, steps and series to it. UUID, plan
// hash and encoder type are written as they are, and every other text goes through JsonText.
json RunHeaderJson(const TCommissioningRunRecord& run) {
    json j = json::object();
    j["uuid"] = run.Uuid;
    j["serial_number"] = JsonText(run.SerialNumber);
    j["part_number"] = JsonText(run.PartNumber);
    // A run with no verdict yet gets null here, where the text output of list and show says
    // RUNNING.
    j["verdict"] = run.Verdict.empty() ? json(nullptr) : json(run.Verdict);
    j["verdict_reason"] = JsonText(run.VerdictReason);
    j["plan_name"] = JsonText(run.PlanName);
    j["plan_hash"] = run.PlanHash;
    j["station"] = JsonText(run.Station);
    j["operator"] = JsonText(run.Operator);
    j["adapter_port"] = JsonText(run.AdapterPort);
    j["adapter_serial"] = JsonText(run.AdapterSerial);
    j["adapter_version"] = JsonText(run.AdapterVersion);
    j["encoder_type"] = run.EncoderType;
    j["layout"] = JsonText(run.Layout);
    j["firmware"] = JsonText(run.Firmware);
    j["profile_name"] = JsonText(run.ProfileName);
    j["start"] = Results::IsoUtc(run.StartMs);
    j["start_ms"] = run.StartMs;
    // EndMs 0 is taken as no end: "end" is null while "end_ms" stays 0.
    j["end"] = run.EndMs ? json(Results::IsoUtc(run.EndMs)) : json(nullptr);
    j["end_ms"] = run.EndMs;
    return j;
}

// Action is the first positional word and positional holds the rest. Values holds the options that
// take a value, and for a repeated option only its last value remains there, because RunResults
// assigns into the map.
struct TResultsOptions {
    std::string action;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    bool json = false;
    bool csv = false;
    bool help = false;
};

int Usage(const std::string& problem) {
    return UsageError("results", problem);
}

// Fails with `reason`: on stderr, or as the JSON object on stdout.
int Failure(bool asJson, const std::string& reason) {
    if (asJson)
        std::printf("%s\n", Dump(json{{"ok", false}, {"LastErrorText", JsonText(reason)}}).c_str());
    else
        std::fprintf(stderr, "tarvo-cli: %s\n", TerminalText(reason).c_str());
    return kExitFailure;
}

// Builds the run filter from --serial, --since, --verdict and --limit. At the first bad value it
// sets problem and returns nullopt, which every caller turns into a usage error. The serial is
// taken as given, unchecked.
std::optional<Results::TRunFilter> Filter(const TResultsOptions& o, std::string& problem) {
    Results::TRunFilter filter;
    if (const auto it = o.values.find("--serial"); it != o.values.end()) filter.SerialNumber = it->second;
    if (const auto it = o.values.find("--since"); it != o.values.end()) {
        const auto since = Results::ParseDateTime(it->second);
        if (!since) {
            problem =
                "--since: expected a date YYYY-MM-DD or an ISO 8601 time YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM], "
                "not \"" +
                it->second + "\"";
            return std::nullopt;
        }
        filter.SinceMs = *since;
    }
    if (const auto it = o.values.find("--verdict"); it != o.values.end()) {
        std::string v = it->second;
        // Only ASCII letters are upper-cased, so "fail" or "Fail" becomes "FAIL" and is accepted,
        // while the error message still quotes the spelling the user typed.
        std::transform(v.begin(), v.end(), v.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        if (v != Procedures::kVerdictPass && v != Procedures::kVerdictFail &&
            v != Procedures::kVerdictInterrupted) {
            problem = "--verdict: expected PASS, FAIL or INTERRUPTED, not \"" + it->second + "\"";
            return std::nullopt;
        }
        filter.Verdict = v;
    }
    // Set before the --limit check so that the default holds whenever the option is absent.
    filter.Limit = kDefaultListLimit;
    if (const auto it = o.values.find("--limit"); it != o.values.end()) {
        // The upper bound 1000000000 fits in an int, so the cast below cannot overflow.
        const auto n = ParseSigned(it->second, 1, 1000000000);
        if (!n) {
            problem = "--limit: expected a whole number 1..1000000000, not \"" + it->second + "\"";
            return std::nullopt;
        }
        filter.Limit = static_cast<int>(*n);
    }
    return filter;
}

// Opens the store that must already be there: reading never makes an empty database.
bool OpenStore(const TResultsOptions& o, Results::TResultsStore& store, std::string& error) {
    std::filesystem::path path;
    if (const auto it = o.values.find("--db"); it != o.values.end())
        path = platform::PathFromUtf8(it->second);
    else
        path = Results::DefaultResultsPath();
    // Checked before Open so the user is told to give --db instead of receiving an error about
    // opening an empty path.
    if (path.empty()) {
        error = "no results database: the system names no data folder for this user; give one with --db PATH";
        return false;
    }
    return store.Open(path, Results::OpenMode::MustExist, error);
}

// Pads the terminal-ready text to the width; a longer text is left whole and pushes the columns
// after it to the right.
std::string Column(std::string text, size_t width) {
    text = TerminalText(text);
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

int List(const TResultsOptions& o) {
    if (!o.positional.empty()) return Usage("results list takes no RUN");
    std::string problem;
    const auto filter = Filter(o, problem);
    if (!filter) return Usage(problem);
    Results::TResultsStore store;
    std::string error;
    std::vector<TCommissioningRunRecord> runs;
    // Whichever step fails leaves its message in error, and that message goes out as JSON or on
    // stderr as --json asks.
    if (!OpenStore(o, store, error) || !store.ListRuns(*filter, runs, error)) return Failure(o.json, error);
    if (o.json) {
        json list = json::array();
        for (const TCommissioningRunRecord& run : runs)
            list.push_back(RunHeaderJson(run));
        std::printf("%s\n", Dump(json{{"ok", true}, {"runs", list}}).c_str());
        return kExitOk;
    }
    // With no matching runs the text output prints nothing, not even the header, while --json
    // above still prints "ok" with an empty array.
    if (runs.empty()) return kExitOk;
    // The UUID and start values are printed without Column, so only the header's widths of 36 and
    // 25 line them up with the rows; verdict, serial and part are padded to the same widths as
    // their headers.
    std::printf("%-36s  %-25s  %-11s  %-16s  %-20s  %s\n", "RUN", "START", "VERDICT", "SERIAL", "PART",
                "PLAN");
    for (const TCommissioningRunRecord& run : runs)
        std::printf("%s  %s  %s  %s  %s  %s\n", run.Uuid.c_str(),
                    Results::LocalWithOffset(run.StartMs).c_str(),
                    Column(run.Verdict.empty() ? "RUNNING" : run.Verdict, 11).c_str(),
                    Column(run.SerialNumber, 16).c_str(), Column(run.PartNumber, 20).c_str(),
                    TerminalText(run.PlanName).c_str());
    return kExitOk;
}

int Show(const TResultsOptions& o) {
    // The single RUN is passed unchanged to LoadRun, which resolves it to a run or sets error.
    if (o.positional.size() != 1) return Usage("results show takes exactly one RUN");
    Results::TResultsStore store;
    std::string error;
    TCommissioningRunRecord run;
    if (!OpenStore(o, store, error) || !store.LoadRun(o.positional[0], run, error))
        return Failure(o.json, error);
    if (o.json) {
        json j = RunHeaderJson(run);
        // An empty profile becomes null; otherwise the stored JSON is embedded, or kept as a
        // string when it does not parse.
        j["profile"] = run.Profile.empty() ? json(nullptr) : EmbeddedJson(run.Profile);
        json steps = json::array();
        for (const auto& step : run.Steps)
            steps.push_back({{"order", step.Order},
                             {"name", JsonText(step.Name)},
                             {"verdict", step.Verdict},
                             {"message", JsonText(step.Message)},
                             {"figures", EmbeddedJson(step.Figures)},
                             {"limits", EmbeddedJson(step.Limits)},
                             {"start", Results::IsoUtc(step.StartMs)},
                             {"end", Results::IsoUtc(step.EndMs)}});
        j["steps"] = steps;
        json series = json::array();
        for (const auto& s : run.Series)
            series.push_back(
                {{"step", s.StepOrder}, {"name", JsonText(s.Name)}, {"data", EmbeddedJson(s.Data)}});
        j["series"] = series;
        json out = {{"ok", true}};
        // Update copies every key of the run object into out beside "ok", giving one flat object
        // instead of a nested run.
        out.update(j);
        std::printf("%s\n", Dump(out).c_str());
        return kExitOk;
    }
    // Every text line of show is "Name: value", with the value passed through TerminalText.
    const auto line = [](const char* name, const std::string& value) {
        std::printf("%s: %s\n", name, TerminalText(value).c_str());
    };
    line("Run", run.Uuid);
    line("Verdict", run.Verdict.empty() ? "RUNNING" : run.Verdict);
    if (!run.VerdictReason.empty()) line("Reason", run.VerdictReason);
    line("Serial number", run.SerialNumber);
    line("Part number", run.PartNumber);
    line("Encoder type", std::to_string(run.EncoderType));
    line("Layout", run.Layout);
    line("Firmware", run.Firmware);
    line("Adapter port", run.AdapterPort);
    line("Adapter serial", run.AdapterSerial);
    line("Adapter version", run.AdapterVersion);
    line("Station", run.Station);
    line("Operator", run.Operator);
    line("Plan", run.PlanName);
    line("Plan SHA-256", run.PlanHash);
    line("Profile", run.ProfileName);
    line("Start", Results::LocalWithOffset(run.StartMs));
    // A run without an end prints an empty End value, the text counterpart of the null "end" in
    // JSON.
    line("End", run.EndMs ? Results::LocalWithOffset(run.EndMs) : std::string());
    std::printf("Steps: %zu\n", run.Steps.size());
    for (const auto& step : run.Steps) {
        // The duration comes from the two millisecond times: for a start of 1000 and an end of
        // 3500 it prints 2.500 s.
        std::printf("  %d %s: %s (%.3f s)\n", step.Order, TerminalText(step.Name).c_str(),
                    step.Verdict.c_str(), static_cast<double>(step.EndMs - step.StartMs) / 1000.0);
        if (!step.Message.empty()) std::printf("    message: %s\n", TerminalText(step.Message).c_str());
        std::printf("    figures: %s\n", TerminalText(Procedures::ReadableFigures(step.Figures)).c_str());
        std::printf("    limits: %s\n", TerminalText(Procedures::ReadableFigures(step.Limits)).c_str());
    }
    for (const auto& s : run.Series) {
        // Series data is parsed only to count its values; data that is not an array, or does not
        // parse at all, prints no count.
        const json data = json::parse(s.Data, nullptr, false);
        const size_t count = data.is_array() ? data.size() : 0;
        std::printf("Series: %s (step %d%s)\n", TerminalText(s.Name).c_str(), s.StepOrder,
                    count ? (", " + std::to_string(count) + " values").c_str() : "");
    }
    return kExitOk;
}

int Export(const TResultsOptions& o) {
    // The checks come in this order, so a command with neither --csv nor a valid set of filters is
    // told about --csv first.
    if (!o.csv) return Usage("results export needs --csv (the only format)");
    if (o.json) return Usage("results export writes CSV; --json does not apply");
    if (!o.positional.empty()) return Usage("results export takes no RUN; choose runs with the filters");
    std::string problem;
    const auto filter = Filter(o, problem);
    if (!filter) return Usage(problem);
    Results::TResultsStore store;
    std::string error;
    // Failure is given false because CSV output has no JSON form, even though RunResults still
    // accepts --json before this function is reached.
    if (!OpenStore(o, store, error)) return Failure(false, error);
    // The rows end with CR LF as the format has it, on Windows too.
    std::cout.flush();
    // The flush comes first, so anything already buffered in cout is written before the switch.
    platform::WriteStandardOutputAsIs();
    if (!store.ExportCsv(std::cout, *filter, error)) return Failure(false, error);
    return kExitOk;
}

int Report(const TResultsOptions& o) {
    if (o.positional.size() != 1) return Usage("results report takes exactly one RUN");
    const auto out = o.values.find("--out");
    // The --out value must be present and non-empty before the store is opened, so a usage error
    // never waits for the database.
    if (out == o.values.end() || out->second.empty()) return Usage("results report needs --out FILE");
    if (o.json) return Usage("results report writes a file; --json does not apply");
    Results::TResultsStore store;
    std::string error;
    TCommissioningRunRecord run;
    // Opening, loading and writing run in this order and stop at the first failure, whose message
    // is in error.
    if (!OpenStore(o, store, error) || !store.LoadRun(o.positional[0], run, error) ||
        !Results::WriteReportFile(run, out->second, error))
        return Failure(false, error);
    std::printf("Report: %s\n", TerminalText(out->second).c_str());
    return kExitOk;
}

// The line's URL: there, well formed and without a password (bad usage otherwise: the command
// line has to change, not the server).
bool LineUrl(const TResultsOptions& o, std::string& url, std::string& problem) {
    const auto it = o.values.find("--to");
    if (it == o.values.end() || it->second.empty()) {
        problem = "results " + o.action + " needs --to URL (the line's PostgreSQL database)";
        return false;
    }
    url = it->second;
#ifdef TARVO_HAVE_LINE
    // A URL that CheckLineUrl refuses, such as one carrying a password, becomes a usage error
    // through the caller, not a failure.
    return Results::CheckLineUrl(url, problem);
#else
    // Without line support every init and push ends here as bad usage, so the code after the
    // LineUrl checks in Init and Push runs only in line builds.
    problem =
        "this build of tarvo-cli cannot reach a line database (it was built without PostgreSQL's libpq)";
    return false;
#endif
}

int Init(const TResultsOptions& o) {
    if (!o.positional.empty()) return Usage("results init takes no RUN");
    std::string url, problem;
    if (!LineUrl(o, url, problem)) return Usage(problem);
#ifdef TARVO_HAVE_LINE
    // InitLineDatabase sets previous to the schema version the database had, and the text output
    // tells an unchanged database from an upgraded one by comparing it with kLineSchemaVersion.
    int previous = 0;
    std::string error;
    if (!Results::InitLineDatabase(url, previous, error)) return Failure(o.json, error);
    // The messages name the database by LineTarget(url), not by the URL exactly as given.
    const std::string target = Results::LineTarget(url);
    if (o.json) {
        std::printf("%s\n", Dump(json{{"ok", true},
                                      {"to", JsonText(target)},
                                      {"previous_version", previous},
                                      {"version", Results::kLineSchemaVersion}})
                                .c_str());
    } else if (previous == Results::kLineSchemaVersion) {
        std::printf("The line database %s is up to date (schema version %d).\n", TerminalText(target).c_str(),
                    previous);
    } else {
        // For example, with previous 2 and a current version of 3, this prints "ready: schema
        // version 3 (it had 2)".
        std::printf("The line database %s is ready: schema version %d (it had %d).\n",
                    TerminalText(target).c_str(), Results::kLineSchemaVersion, previous);
    }
#endif
    return kExitOk;
}

int Push(const TResultsOptions& o) {
    if (!o.positional.empty()) return Usage("results push takes no RUN");
    std::string url, problem;
    if (!LineUrl(o, url, problem)) return Usage(problem);
#ifdef TARVO_HAVE_LINE
    // Chosen as in OpenStore, but nothing is opened here; PushRuns takes the path itself.
    std::filesystem::path path;
    if (const auto it = o.values.find("--db"); it != o.values.end())
        path = platform::PathFromUtf8(it->second);
    else
        path = Results::DefaultResultsPath();
    // An empty default path is a failure, not a usage error, so it exits as a failure and honours
    // --json.
    if (path.empty())
        return Failure(
            o.json,
            "no results database: the system names no data folder for this user; give one with --db PATH");
    Results::TPushCounts counts;
    std::string error;
    const bool ok = Results::PushRuns(path, url, counts, error);
    // The JSON object carries the counts even when the push failed, so a partial push still
    // reports how many runs went; the text output prints only the error in that case.
    if (o.json) {
        json j = {{"ok", ok},
                  {"to", JsonText(counts.Target)},
                  {"pushed", counts.Pushed},
                  {"already_there", counts.AlreadyThere},
                  {"left", counts.Left}};
        if (!ok) j["LastErrorText"] = JsonText(error);
        std::printf("%s\n", Dump(j).c_str());
        return ok ? kExitOk : kExitFailure;
    }
    if (!ok) return Failure(false, error);
    std::printf("Pushed %lld runs to %s; %lld were there already; %lld left.\n",
                static_cast<long long>(counts.Pushed), TerminalText(counts.Target).c_str(),
                static_cast<long long>(counts.AlreadyThere), static_cast<long long>(counts.Left));
#endif
    return kExitOk;
}

int Summary(const TResultsOptions& o) {
    // Only --since of the filters reaches this function, because RunResults rejects --serial,
    // --verdict and --limit for summary; Filter is still used to parse that date.
    if (!o.positional.empty()) return Usage("results summary takes no RUN; choose runs with --since");
    if (o.json) return Usage("results summary writes a page; --json does not apply");
    const auto html = o.values.find("--html");
    if (html == o.values.end() || html->second.empty()) return Usage("results summary needs --html FILE");
    const auto from = o.values.find("--from");
    // Reading from both a station database and a line database at once is refused as bad usage.
    if (from != o.values.end() && o.values.count("--db"))
        return Usage("results summary reads --db or --from, not both");
    if (from != o.values.end() && from->second.empty()) return Usage("--from needs the line database's URL");
    std::string problem;
    const auto filter = Filter(o, problem);
    if (!filter) return Usage(problem);

    std::vector<TCommissioningRunRecord> runs;
    std::string error, source;
    std::filesystem::path reports;
    // An explicit --reports always wins; without it the station branch below uses "reports" beside
    // the database, and the --from branch leaves the folder empty.
    if (const auto it = o.values.find("--reports"); it != o.values.end())
        reports = platform::PathFromUtf8(it->second);
    if (from != o.values.end()) {
#ifdef TARVO_HAVE_LINE
        if (!Results::LoadLineRuns(from->second, filter->SinceMs, runs, error)) return Failure(false, error);
        // The source label for the page uses RedactedSource, not the raw URL.
        source = "Line database " + Results::RedactedSource(from->second);
#else
        std::fprintf(stderr,
                     "tarvo-cli: this build cannot read a line database (--from); summarise a station's "
                     "database with --db PATH\n");
        // Returns kExitUsage directly because the build, not the command line, lacks line support,
        // and the message names --db as the way out.
        return kExitUsage;
#endif
    } else {
        Results::TResultsStore store;
        if (!OpenStore(o, store, error) || !store.LoadRunsWithSteps(*filter, runs, error))
            return Failure(false, error);
        source = "Station database " + platform::Utf8FromPath(store.Path());
        // The station writes its reports into "reports" beside its database.
        if (reports.empty()) reports = store.Path().parent_path() / "reports";
    }
    // BuildSummary is given SinceMs as well as the runs already selected by it.
    Results::TLineSummary summary = Results::BuildSummary(runs, filter->SinceMs);
    // With no reports folder, FindReports is skipped.
    if (!reports.empty()) Results::FindReports(summary, reports);
    if (!Results::WriteSummaryFile(summary, source, html->second, error)) return Failure(false, error);
    std::printf("Summary: %s (%d runs, %d failed)\n", TerminalText(html->second).c_str(), summary.Total.Runs,
                summary.Total.Failed);
    return kExitOk;
}

} // namespace

// Parses the options, prints the help when --help is given, takes the action and its RUN from the
// positional words, checks the options against the action and dispatches to it.
int RunResults(const std::vector<std::string>& args) {
    using CommandLineOptions::TakesValue;
    std::string problem;
    const auto parsed = CommandLineOptions::Parse(args,
                                                  {{"--help", TakesValue::No},
                                                   {"--json", TakesValue::No},
                                                   {"--csv", TakesValue::No},
                                                   {"--db", TakesValue::Yes},
                                                   {"--serial", TakesValue::Yes},
                                                   {"--since", TakesValue::Yes},
                                                   {"--verdict", TakesValue::Yes},
                                                   {"--limit", TakesValue::Yes},
                                                   {"--out", TakesValue::Yes},
                                                   {"--to", TakesValue::Yes},
                                                   {"--html", TakesValue::Yes},
                                                   {"--from", TakesValue::Yes},
                                                   {"--reports", TakesValue::Yes}},
                                                  &problem);
    // A parse problem, such as an unknown option or a missing value, is reported as bad usage
    // before --help is even considered.
    if (!parsed) return Usage(problem);
    TResultsOptions o;
    for (const auto& option : parsed->options) {
        if (option.name == "--help")
            o.help = true;
        else if (option.name == "--json")
            o.json = true;
        else if (option.name == "--csv")
            o.csv = true;
        else
            o.values[option.name] = option.value;
    }
    // --help wins over everything else once parsing succeeds, even a missing or unknown action.
    if (o.help) {
        std::fputs(kResultsUsage, stdout);
        return kExitOk;
    }
    if (parsed->positional.empty())
        return Usage("results needs an action: list, show, export, report, summary, init or push");
    o.action = parsed->positional[0];
    o.positional.assign(parsed->positional.begin() + 1, parsed->positional.end());
    // Options that belong to other actions are mistakes, not things to ignore silently.
    const std::map<std::string, std::vector<std::string>> allowed = {
        {"list", {"--db", "--serial", "--since", "--verdict", "--limit"}},
        {"show", {"--db"}},
        {"export", {"--db", "--serial", "--since", "--verdict", "--limit"}},
        {"report", {"--db", "--out"}},
        {"summary", {"--db", "--from", "--since", "--reports", "--html"}},
        {"init", {"--to"}},
        {"push", {"--to", "--db"}},
    };
    const auto action = allowed.find(o.action);
    if (action == allowed.end())
        return Usage("unknown results action " + o.action +
                     " (list, show, export, report, summary, init or push)");
    // Only the options that take a value are checked against this table; --json is judged by each
    // action and --csv by the check below. For example, "results show abcd --serial X" fails with
    // "results show takes no --serial".
    for (const auto& [name, value] : o.values)
        if (std::find(action->second.begin(), action->second.end(), name) == action->second.end())
            return Usage("results " + o.action + " takes no " + name);
    if (o.csv && o.action != "export") return Usage("results " + o.action + " takes no --csv");
    if (o.action == "list") return List(o);
    if (o.action == "show") return Show(o);
    if (o.action == "export") return Export(o);
    if (o.action == "init") return Init(o);
    if (o.action == "push") return Push(o);
    if (o.action == "summary") return Summary(o);
    // After the table lookup and the six checks above, "report" is the only action left, so it
    // needs no test of its own.
    return Report(o);
}

} // namespace cli
