// The line's summary: what many commissioning runs say together, for the line's quality engineer.
// Built from plain run records, so the station's store and the line's database feed it alike; the
// runs need their steps (figures, limits, verdicts), not their series.
//
// Yields, as the page states them:
// - yield: the runs that passed of the runs with a verdict on the encoder (PASS or FAIL); an
//   interrupted run (stopped, or its program ended) says nothing about the encoder and a run still
//   going has no verdict, so neither counts;
// - first-pass yield: the encoders (part and serial number) whose first run with a verdict in the
//   selection passed, of all encoders with such a run; an encoder counts on the day and at the
//   station of that first run.
//
// The figures drawn against their limits are those the noise and error-map steps record
// (SummaryFigures). Every text from a device is HTML-escaped as the report does it.
#pragma once

#include "CommissioningRecord.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Results {

// The runs of a group (a local day, a station, all of them) and their yields.
struct TYieldCounts {
    std::string Key; // "YYYY-MM-DD" (local), the station's name; empty for all runs
    int Runs = 0;    // every run started in the group, running ones too
    int Passed = 0;
    int Failed = 0;
    int Interrupted = 0;
    int Running = 0;     // no verdict yet
    int Encoders = 0;    // encoders whose first run with a verdict is in this group
    int FirstPassed = 0; // of those, the ones that passed it
    // Nothing when no run (encoder) of the group has a verdict.
    std::optional<double> Yield() const;
    std::optional<double> FirstPassYield() const;
};

struct TStepFailures {
    std::string Step; // the step's name; empty for failed runs in which no step failed
    int Failures = 0;
    double Share = 0; // of all step failures in the selection, 0..1
};

struct TFailedRun {
    std::string Uuid;
    std::string SerialNumber;
    std::string PartNumber;
    std::string Station;
    int64_t StartMs = 0;
    std::string Step;       // the first failed step; empty when none failed
    std::string Reason;     // the run's reason, else that step's message
    std::string ReportName; // ReportFileName of the run: the name its station gave its report
    std::string ReportPath; // the report found (UTF-8 path); empty when it is not there
};

// Which figure of which step is drawn, and the limit members it is held against.
struct TFigureSpec {
    const char* Step;
    const char* Figure;
    const char* LowerKey; // nullptr: no lower limit
    const char* UpperKey; // nullptr: no upper limit
    const char* Title;
};
// noise: six_sigma (six_sigma_max) and signal_level (signal_level_min, signal_level_max);
// error-map: peak_to_peak (peak_to_peak_max).
const std::vector<TFigureSpec>& SummaryFigures();

// A figure's distribution: bins of one round width, a bin holding its left edge; the last bin
// holds the largest value and limit.
struct TFigureHistogram {
    TFigureSpec Spec{};
    std::vector<double> Edges; // one more than the bins
    std::vector<int> Counts;
    std::vector<double> LowerLimits; // every distinct lower limit the runs were held to, ascending
    std::vector<double> UpperLimits;
    int Values = 0;
    int OutsideLimits = 0; // values beyond the limits of their own step
};

struct TLineSummary {
    int64_t SinceMs = 0; // the selection's start; 0 for all
    int64_t FirstStartMs = 0;
    int64_t LastStartMs = 0;
    TYieldCounts Total;
    std::vector<TYieldCounts> Days;     // oldest first
    std::vector<TYieldCounts> Stations; // by name
    int StepFailures = 0;
    std::vector<TStepFailures> FailingSteps;  // most failures first, then by name
    std::vector<TFailedRun> Failed;           // the failed runs, newest first
    std::vector<TFigureHistogram> Histograms; // of SummaryFigures with at least one value, in order
};

TLineSummary BuildSummary(const std::vector<Procedures::TCommissioningRunRecord>& runs, int64_t sinceMs = 0);

// Each failed run's report: `folder`/ReportName when that file is there.
void FindReports(TLineSummary& summary, const std::filesystem::path& folder);

// The link from a page in `pageFolder` to `file`: relative when it can be, else a file: URL;
// every byte but letters, digits, - . _ ~ and / percent-encoded.
std::string FileHref(const std::filesystem::path& pageFolder, const std::filesystem::path& file);

// A database address as the page may show it: a password (URL user info or password=...) left out.
std::string RedactedSource(std::string_view source);

struct TSummaryPage {
    std::string Source;               // what the runs were read from, as shown
    std::filesystem::path PageFolder; // the links to reports are relative to it
    int64_t GeneratedMs = 0;
};

std::string SummaryHtml(const TLineSummary& summary, const TSummaryPage& page);

// The page to exactly `path` (UTF-8), written whole or not at all, replacing a file of that name.
bool WriteSummaryFile(const TLineSummary& summary, const std::string& source, const std::string& path,
                      std::string& error);

} // namespace Results
