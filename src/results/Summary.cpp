#include "Summary.h"

#include "FiguresText.h"
#include "Files.h"
#include "Report.h"
#include "TimeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

namespace Results {

using json = nlohmann::json;
using Procedures::TCommissioningRunRecord;
using Procedures::TCommissioningStepRecord;

std::optional<double> TYieldCounts::Yield() const {
    if (Passed + Failed == 0) return std::nullopt;
    return static_cast<double>(Passed) / (Passed + Failed);
}

std::optional<double> TYieldCounts::FirstPassYield() const {
    if (Encoders == 0) return std::nullopt;
    return static_cast<double>(FirstPassed) / Encoders;
}

const std::vector<TFigureSpec>& SummaryFigures() {
    static const std::vector<TFigureSpec> figures = {
        {"noise", "six_sigma", nullptr, "six_sigma_max", "Noise: six sigma"},
        {"noise", "signal_level", "signal_level_min", "signal_level_max", "Noise: signal level"},
        {"error-map", "peak_to_peak", nullptr, "peak_to_peak_max", "Error map: peak to peak"},
    };
    return figures;
}

// ---- the model ----------------------------------------------------------------------------------

namespace {

std::string FigureNumber(double v) {
    return Procedures::FigureNumber(v);
}

std::string LocalDay(int64_t ms) {
    const std::tm t = LocalTm(ms);
    char day[40];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return day;
}

bool Decided(const TCommissioningRunRecord& run) {
    return run.Verdict == Procedures::kVerdictPass || run.Verdict == Procedures::kVerdictFail;
}

void Count(TYieldCounts& c, const TCommissioningRunRecord& run) {
    ++c.Runs;
    if (run.Verdict == Procedures::kVerdictPass)
        ++c.Passed;
    else if (run.Verdict == Procedures::kVerdictFail)
        ++c.Failed;
    else if (run.Verdict == Procedures::kVerdictInterrupted)
        ++c.Interrupted;
    else
        ++c.Running;
}

std::optional<double> Member(const json& object, const char* key) {
    if (!key || !object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// The round step (1, 2 or 5 times a power of ten) nearest above `raw`.
double RoundStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * power * (1 + 1e-9)) return m * power;
    return 10 * power;
}

constexpr int kTargetBins = 20;

void Bin(TFigureHistogram& h, const std::vector<double>& values) {
    std::vector<double> all = values;
    all.insert(all.end(), h.LowerLimits.begin(), h.LowerLimits.end());
    all.insert(all.end(), h.UpperLimits.begin(), h.UpperLimits.end());
    const auto [mn, mx] = std::minmax_element(all.begin(), all.end());
    const double lo = *mn, hi = *mx;
    const bool whole = std::all_of(all.begin(), all.end(), [](double v) { return v == std::floor(v); });
    double width =
        hi > lo ? RoundStep((hi - lo) / kTargetBins) : RoundStep(std::max(std::fabs(lo), 1.0) / 10);
    // Whole numbers (an error map's counts) in bins narrower than one would leave most bins empty.
    if (whole) width = std::max(width, 1.0);
    // A small allowance, so 0.3 with bins of 0.1 falls into the bin that begins at 0.3.
    const auto index = [width](double v) { return static_cast<long long>(std::floor(v / width + 1e-9)); };
    const long long first = index(lo);
    const long long bins = index(hi) - first + 1;
    // Edges as whole multiples of the width's digits over a power of ten: 0.3, not 0.30000000000000004.
    double scale = 1;
    while (width * scale < 1 - 1e-9 && scale < 1e15)
        scale *= 10;
    const double digits = std::nearbyint(width * scale);
    for (long long i = 0; i <= bins; ++i)
        h.Edges.push_back(static_cast<double>(first + i) * digits / scale);
    h.Counts.assign(static_cast<size_t>(bins), 0);
    for (const double v : values)
        ++h.Counts[static_cast<size_t>(std::clamp(index(v) - first, 0LL, bins - 1))];
}

} // namespace

TLineSummary BuildSummary(const std::vector<TCommissioningRunRecord>& runs, int64_t sinceMs) {
    TLineSummary s;
    s.SinceMs = sinceMs;
    std::vector<const TCommissioningRunRecord*> ordered;
    for (const auto& run : runs)
        ordered.push_back(&run);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return a->StartMs != b->StartMs ? a->StartMs < b->StartMs : a->Uuid < b->Uuid;
    });
    if (!ordered.empty()) {
        s.FirstStartMs = ordered.front()->StartMs;
        s.LastStartMs = ordered.back()->StartMs;
    }

    std::map<std::string, TYieldCounts> days, stations;
    // An encoder is its part and serial number: two makes of encoder may share serial numbers.
    std::set<std::pair<std::string, std::string>> encodersSeen;
    std::map<std::string, int> stepFailures;
    std::vector<std::vector<double>> figureValues(SummaryFigures().size());
    std::vector<std::set<double>> lower(SummaryFigures().size()), upper(SummaryFigures().size());
    std::vector<TFigureHistogram> histograms(SummaryFigures().size());

    for (const TCommissioningRunRecord* run : ordered) {
        const std::string day = LocalDay(run->StartMs);
        TYieldCounts& d = days[day];
        TYieldCounts& st = stations[run->Station];
        d.Key = day;
        st.Key = run->Station;
        Count(d, *run);
        Count(st, *run);
        Count(s.Total, *run);
        if (Decided(*run) && encodersSeen.insert({run->PartNumber, run->SerialNumber}).second) {
            const bool passed = run->Verdict == Procedures::kVerdictPass;
            for (TYieldCounts* c : {&d, &st, &s.Total}) {
                ++c->Encoders;
                c->FirstPassed += passed ? 1 : 0;
            }
        }

        const TCommissioningStepRecord* firstFailed = nullptr;
        for (const TCommissioningStepRecord& step : run->Steps) {
            if (step.Verdict == Procedures::kVerdictFail) {
                ++stepFailures[step.Name];
                if (!firstFailed) firstFailed = &step;
            }
            if (step.Verdict != Procedures::kVerdictPass && step.Verdict != Procedures::kVerdictFail)
                continue;
            // Only the steps drawn are parsed: every step's JSON would be most of the time a
            // summary of 100,000 runs takes.
            if (std::none_of(SummaryFigures().begin(), SummaryFigures().end(),
                             [&step](const TFigureSpec& spec) { return step.Name == spec.Step; }))
                continue;
            const json figures = json::parse(step.Figures, nullptr, false);
            const json limits = json::parse(step.Limits, nullptr, false);
            for (size_t f = 0; f < SummaryFigures().size(); ++f) {
                const TFigureSpec& spec = SummaryFigures()[f];
                if (step.Name != spec.Step) continue;
                const auto value = Member(figures, spec.Figure);
                if (!value) continue;
                figureValues[f].push_back(*value);
                const auto lo = Member(limits, spec.LowerKey);
                const auto hi = Member(limits, spec.UpperKey);
                if (lo) lower[f].insert(*lo);
                if (hi) upper[f].insert(*hi);
                if ((lo && *value < *lo) || (hi && *value > *hi)) ++histograms[f].OutsideLimits;
            }
        }
        if (run->Verdict == Procedures::kVerdictFail) {
            if (!firstFailed) ++stepFailures[""];
            TFailedRun failed;
            failed.Uuid = run->Uuid;
            failed.SerialNumber = run->SerialNumber;
            failed.PartNumber = run->PartNumber;
            failed.Station = run->Station;
            failed.StartMs = run->StartMs;
            failed.Step = firstFailed ? firstFailed->Name : std::string();
            failed.Reason = !run->VerdictReason.empty() ? run->VerdictReason
                            : firstFailed               ? firstFailed->Message
                                                        : std::string();
            failed.ReportName = ReportFileName(*run);
            s.Failed.push_back(std::move(failed));
        }
    }
    std::reverse(s.Failed.begin(), s.Failed.end());
    for (auto& [key, counts] : days)
        s.Days.push_back(counts);
    for (auto& [key, counts] : stations)
        s.Stations.push_back(counts);

    for (const auto& [name, count] : stepFailures) {
        s.StepFailures += count;
        s.FailingSteps.push_back({name, count, 0});
    }
    for (TStepFailures& f : s.FailingSteps)
        f.Share = static_cast<double>(f.Failures) / s.StepFailures;
    std::stable_sort(s.FailingSteps.begin(), s.FailingSteps.end(),
                     [](const TStepFailures& a, const TStepFailures& b) { return a.Failures > b.Failures; });

    for (size_t f = 0; f < SummaryFigures().size(); ++f) {
        if (figureValues[f].empty()) continue;
        TFigureHistogram& h = histograms[f];
        h.Spec = SummaryFigures()[f];
        h.Values = static_cast<int>(figureValues[f].size());
        h.LowerLimits.assign(lower[f].begin(), lower[f].end());
        h.UpperLimits.assign(upper[f].begin(), upper[f].end());
        Bin(h, figureValues[f]);
        s.Histograms.push_back(std::move(h));
    }
    return s;
}

void FindReports(TLineSummary& summary, const std::filesystem::path& folder) {
    for (TFailedRun& run : summary.Failed) {
        const std::filesystem::path path = folder / platform::PathFromUtf8(run.ReportName);
        std::error_code ec;
        run.ReportPath =
            std::filesystem::is_regular_file(path, ec) ? platform::Utf8FromPath(path) : std::string();
    }
}

std::string FileHref(const std::filesystem::path& pageFolder, const std::filesystem::path& file) {
    std::error_code ec;
    const auto absolute = [&ec](const std::filesystem::path& p) {
        const auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
        return ec ? std::filesystem::absolute(p, ec).lexically_normal() : a;
    };
    const std::filesystem::path target = absolute(file);
    const std::filesystem::path relative = target.lexically_relative(absolute(pageFolder));
    const bool isRelative = !relative.empty();
    std::string text = platform::Utf8FromPath(isRelative ? relative : target);
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '\\', '/');
#endif
    std::string out;
    if (!isRelative) out = text.starts_with("/") ? "file://" : "file:///";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-._~/").find(ch) != std::string_view::npos) {
            out += ch;
        } else if (!isRelative && c == ':') {
            out += ch; // a Windows drive's colon; in a relative link it would read as a scheme
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        }
    }
    return out;
}

std::string RedactedSource(std::string_view source) {
    std::string out(source);
    // URL form: scheme://user:password@host/...
    if (const size_t scheme = out.find("://"); scheme != std::string::npos) {
        const size_t authority = scheme + 3;
        const size_t end = out.find_first_of("/?#", authority);
        const size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= authority) {
            const size_t colon = out.find(':', authority);
            if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
        }
    }
    // key=value form, and a password=... in a URL's query: the value up to the next space or &.
    for (size_t at = out.find("password="); at != std::string::npos; at = out.find("password=", at + 1)) {
        const size_t value = at + 9;
        size_t end = out.find_first_of(" &", value);
        if (end == std::string::npos) end = out.size();
        out.replace(value, end - value, "***");
    }
    return out;
}

// ---- the page -----------------------------------------------------------------------------------

namespace {

std::string H(std::string_view text) {
    return HtmlText(text);
}

std::string Svg(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    std::string s = buffer;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string Percent(std::optional<double> share) {
    if (!share) return "&ndash;";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f&#8239;%%", *share * 100);
    return buffer;
}

std::string StationName(const std::string& station) {
    return station.empty() ? "<span class=\"none\">no station</span>" : H(station);
}

const char* const kStyle = R"css(
:root { --pass: #1b7f3a; --fail: #c0261d; --interrupted: #b86e00; --running: #6b6b6b; --bar: #1f5fa8; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", Arial, Helvetica, sans-serif; font-size: 10.5pt; color: #1a1a1a;
       margin: 0 auto; padding: 16px 24px; max-width: 1000px; }
h1 { font-size: 16pt; margin: 8px 0 4px; }
h2 { font-size: 12.5pt; margin: 18px 0 6px; border-bottom: 1px solid #bbb; padding-bottom: 2px; }
h3 { font-size: 10.5pt; margin: 10px 0 4px; }
.sub { color: #555; margin-bottom: 10px; }
.block { margin: 10px 0; break-inside: avoid; page-break-inside: avoid; }
.tiles { display: flex; gap: 10px; flex-wrap: wrap; margin: 10px 0; }
.tile { border: 1px solid #bbb; border-radius: 4px; padding: 6px 12px; min-width: 110px; }
.tile .n { font-size: 18pt; font-weight: bold; display: block; }
.tile .l { color: #555; font-size: 9pt; }
.tile.pass .n { color: var(--pass); } .tile.fail .n { color: var(--fail); }
.tile.interrupted .n { color: var(--interrupted); }
table { border-collapse: collapse; }
table.grid th, table.grid td { border: 1px solid #bbb; padding: 3px 8px; text-align: left; vertical-align: top; }
table.grid thead th { background: #eee; }
table.grid td.n, table.grid th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.grid tr.total td { font-weight: bold; background: #f6f6f6; }
table.grid td.text { overflow-wrap: anywhere; }
td.fail, span.fail { color: var(--fail); }
.share { display: inline-block; height: 9px; background: var(--fail); vertical-align: middle; margin-right: 6px; }
.none { color: #888; font-style: italic; }
.empty { font-size: 13pt; padding: 24px; border: 1px dashed #999; text-align: center; color: #444; }
.legend span { margin-right: 14px; font-size: 9pt; }
.legend i { display: inline-block; width: 10px; height: 10px; margin-right: 4px; vertical-align: baseline; }
.charts { display: flex; flex-wrap: wrap; gap: 4px 24px; }
figure { margin: 6px 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-size: 9.5pt; color: #444; }
svg.chart { width: 100%; max-width: 640px; height: auto; display: block; }
svg.small { max-width: 470px; }
svg .grid { stroke: #ddd; stroke-width: 0.7; }
svg .frame { fill: none; stroke: #888; stroke-width: 0.8; }
svg text { font-size: 9px; fill: #555; font-family: "DejaVu Sans", Arial, sans-serif; }
svg .pass { fill: var(--pass); } svg .fail { fill: var(--fail); }
svg .interrupted { fill: var(--interrupted); } svg .running { fill: var(--running); }
svg .bar { fill: var(--bar); }
svg .limit { stroke: var(--fail); stroke-width: 1.3; stroke-dasharray: 5 3; }
svg text.limit-label { fill: var(--fail); stroke: none; }
svg text.yield { fill: #1a1a1a; font-weight: bold; }
a { color: #1f5fa8; }
footer { color: #777; font-size: 8.5pt; margin-top: 16px; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { padding: 0; max-width: none; font-size: 9pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  h2 { break-after: avoid; page-break-after: avoid; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
}
)css";

// ---- charts

constexpr double kWidth = 640, kHeight = 210;
constexpr double kLeft = 44, kRight = 10, kTop = 27, kBottom = 34;

// Round ticks from 0 (or lo) to at least hi.
std::vector<double> Ticks(double lo, double hi, int count) {
    if (!(hi > lo)) return {lo};
    const double step = RoundStep((hi - lo) / count);
    std::vector<double> ticks;
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

std::string Line(const char* cls, double x1, double y1, double x2, double y2) {
    return std::string("<line class=\"") + cls + "\" x1=\"" + Svg(x1) + "\" y1=\"" + Svg(y1) + "\" x2=\"" +
           Svg(x2) + "\" y2=\"" + Svg(y2) + "\"/>";
}

std::string Rect(const char* cls, double x, double y, double w, double h, const std::string& title) {
    return std::string("<rect class=\"") + cls + "\" x=\"" + Svg(x) + "\" y=\"" + Svg(y) + "\" width=\"" +
           Svg(std::max(w, 0.0)) + "\" height=\"" + Svg(std::max(h, 0.0)) + "\"><title>" + title +
           "</title></rect>";
}

std::string Text(double x, double y, const char* anchor, const std::string& html, const char* cls = nullptr) {
    return std::string("<text") + (cls ? std::string(" class=\"") + cls + "\"" : std::string()) + " x=\"" +
           Svg(x) + "\" y=\"" + Svg(y) + "\" text-anchor=\"" + anchor + "\">" + html + "</text>";
}

// Stacked bars of passed, failed, interrupted and running runs per group, the yield above each.
std::string YieldChart(const std::vector<TYieldCounts>& groups, const std::string& label, bool stations) {
    const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
    int top = 1;
    for (const auto& g : groups)
        top = std::max(top, g.Runs);
    const std::vector<double> ticks = Ticks(0, top, 5);
    const double yMax = std::max<double>(top, ticks.back());
    const auto Y = [&](double v) { return kTop + plotH - v / yMax * plotH; };
    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + Svg(kWidth) + " " + Svg(kHeight) +
                      "\" role=\"img\" aria-label=\"" + H(label) + "\">";
    for (const double t : ticks) {
        svg += Line("grid", kLeft, Y(t), kWidth - kRight, Y(t));
        svg += Text(kLeft - 4, Y(t) + 3.5, "end", FigureNumber(t));
    }
    const double slot = plotW / static_cast<double>(std::max<size_t>(groups.size(), 1));
    const double bar = std::min(slot * 0.7, 48.0);
    // Every group's label when they fit, else every n-th.
    const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil(60.0 / slot)));
    for (size_t i = 0; i < groups.size(); ++i) {
        const TYieldCounts& g = groups[i];
        const double x = kLeft + slot * static_cast<double>(i) + (slot - bar) / 2;
        double at = 0;
        const std::string name = stations && g.Key.empty() ? std::string("no station") : H(g.Key);
        for (const auto& [cls, n] : {std::pair<const char*, int>{"pass", g.Passed},
                                     {"fail", g.Failed},
                                     {"interrupted", g.Interrupted},
                                     {"running", g.Running}}) {
            if (!n) continue;
            svg +=
                Rect(cls, x, Y(at + n), bar, Y(at) - Y(at + n),
                     name + ": " + std::to_string(n) + " " + (std::string(cls) == "pass" ? "passed" : cls));
            at += n;
        }
        if (slot >= 26 && g.Yield())
            svg += Text(x + bar / 2, Y(at) - 3, "middle", Percent(g.Yield()), "yield");
        if (i % every == 0) {
            std::string shown = stations ? name : g.Key.substr(5); // days as MM-DD under the bars
            svg += Text(x + bar / 2, kHeight - kBottom + 13, "middle", shown);
        }
    }
    svg += "<rect class=\"frame\" x=\"" + Svg(kLeft) + "\" y=\"" + Svg(kTop) + "\" width=\"" + Svg(plotW) +
           "\" height=\"" + Svg(plotH) + "\"/>";
    svg += Text(4, 10, "start", "runs");
    return svg + "</svg>";
}

std::string Legend() {
    return "<div class=\"legend\"><span><i style=\"background:#1b7f3a\"></i>passed</span>"
           "<span><i style=\"background:#c0261d\"></i>failed</span>"
           "<span><i style=\"background:#b86e00\"></i>interrupted</span>"
           "<span><i style=\"background:#6b6b6b\"></i>running</span>"
           "<span>figure above a bar: the yield</span></div>";
}

std::string LimitList(const std::vector<double>& limits) {
    std::string text;
    for (size_t i = 0; i < limits.size(); ++i)
        text += (i ? ", " : "") + FigureNumber(limits[i]);
    return text;
}

std::string HistogramChart(const TFigureHistogram& h) {
    constexpr double w = 470, hgt = 200;
    const double plotW = w - kLeft - kRight, plotH = hgt - kTop - kBottom;
    const double x0 = h.Edges.front(), x1 = h.Edges.back();
    const auto X = [&](double v) { return kLeft + (v - x0) / (x1 - x0) * plotW; };
    int top = 1;
    for (const int c : h.Counts)
        top = std::max(top, c);
    const std::vector<double> ticks = Ticks(0, top, 4);
    const double yMax = std::max<double>(top, ticks.back());
    const auto Y = [&](double v) { return kTop + plotH - v / yMax * plotH; };
    std::string svg = "<svg class=\"chart small\" viewBox=\"0 0 " + Svg(w) + " " + Svg(hgt) +
                      "\" role=\"img\" aria-label=\"" + H(h.Spec.Title) + "\">";
    for (const double t : ticks) {
        svg += Line("grid", kLeft, Y(t), w - kRight, Y(t));
        svg += Text(kLeft - 4, Y(t) + 3.5, "end", FigureNumber(t));
    }
    for (size_t i = 0; i < h.Counts.size(); ++i) {
        if (!h.Counts[i]) continue;
        const double a = X(h.Edges[i]), b = X(h.Edges[i + 1]);
        svg += Rect("bar", a + 0.5, Y(h.Counts[i]), b - a - 1, Y(0) - Y(h.Counts[i]),
                    FigureNumber(h.Edges[i]) + " to " + FigureNumber(h.Edges[i + 1]) + ": " +
                        std::to_string(h.Counts[i]));
    }
    // About five edge labels, on the bins' own edges.
    const size_t every = std::max<size_t>(1, (h.Edges.size() + 4) / 5);
    for (size_t i = 0; i < h.Edges.size(); i += every)
        svg += Text(X(h.Edges[i]), hgt - kBottom + 13, "middle", FigureNumber(h.Edges[i]));
    // Limits close together (400 and 600 on a scale to 4000) get their labels on two rows; one
    // that fits on neither keeps its line, and its value is in the caption.
    std::vector<double> limits(h.LowerLimits.begin(), h.LowerLimits.end());
    limits.insert(limits.end(), h.UpperLimits.begin(), h.UpperLimits.end());
    std::sort(limits.begin(), limits.end());
    double rowEnd[2] = {-1e9, -1e9};
    for (const double limit : limits) {
        svg += Line("limit", X(limit), kTop - 6, X(limit), kTop + plotH);
        const std::string label = FigureNumber(limit);
        const double half = 3.0 * static_cast<double>(label.size()) + 3;
        for (int row = 0; row < 2; ++row) {
            if (X(limit) - half < rowEnd[row]) continue;
            svg += Text(X(limit), kTop - 8 - 9 * row, "middle", label, "limit-label");
            rowEnd[row] = X(limit) + half;
            break;
        }
    }
    svg += "<rect class=\"frame\" x=\"" + Svg(kLeft) + "\" y=\"" + Svg(kTop) + "\" width=\"" + Svg(plotW) +
           "\" height=\"" + Svg(plotH) + "\"/>";
    svg += Text(4, 10, "start", "runs");
    svg += Text(w - kRight, hgt - 4, "end", H(h.Spec.Figure));
    return svg + "</svg>";
}

// ---- sections

std::string Tile(const char* cls, const std::string& number, const char* label) {
    return std::string("<div class=\"tile ") + cls + "\"><span class=\"n\">" + number +
           "</span><span class=\"l\">" + label + "</span></div>";
}

std::string YieldTable(const std::vector<TYieldCounts>& groups, const TYieldCounts& total, const char* first,
                       bool stations) {
    const bool running = total.Running > 0;
    std::string html = "<table class=\"grid\"><thead><tr><th>" + std::string(first) +
                       "</th><th class=\"n\">Runs</th><th class=\"n\">Passed</th><th class=\"n\">Failed</th>"
                       "<th class=\"n\">Interrupted</th>" +
                       (running ? "<th class=\"n\">Running</th>" : "") +
                       "<th class=\"n\">Yield</th><th class=\"n\">Encoders</th>"
                       "<th class=\"n\">First-pass yield</th></tr></thead><tbody>";
    const auto row = [&](const TYieldCounts& g, const std::string& name, bool isTotal) {
        std::string r = std::string("<tr") + (isTotal ? " class=\"total\"" : "") + "><td>" + name + "</td>";
        for (const int n : {g.Runs, g.Passed, g.Failed, g.Interrupted})
            r += "<td class=\"n\">" + std::to_string(n) + "</td>";
        if (running) r += "<td class=\"n\">" + std::to_string(g.Running) + "</td>";
        r += "<td class=\"n\">" + Percent(g.Yield()) + "</td><td class=\"n\">" + std::to_string(g.Encoders) +
             "</td><td class=\"n\">" + Percent(g.FirstPassYield()) + "</td></tr>";
        return r;
    };
    for (const TYieldCounts& g : groups)
        html += row(g, stations ? StationName(g.Key) : H(g.Key), false);
    html += row(total, "All", true);
    return html + "</tbody></table>";
}

std::string FailingStepsSection(const TLineSummary& s) {
    std::string html = "<section class=\"block\"><h2>Failing steps</h2>";
    if (s.FailingSteps.empty()) return html + "<p class=\"none\">No step failed.</p></section>";
    html += "<p class=\"sub\">Each failed step counts once; the share is of all " +
            std::to_string(s.StepFailures) + " step failures.</p>";
    html += "<table class=\"grid\"><thead><tr><th>Step</th><th class=\"n\">Failures</th><th>Share</th></tr>"
            "</thead><tbody>";
    for (const TStepFailures& f : s.FailingSteps) {
        const std::string name =
            f.Step.empty() ? "<span class=\"none\">no step failed (the run failed as a whole)</span>"
                           : H(f.Step);
        html += "<tr><td>" + name + "</td><td class=\"n\">" + std::to_string(f.Failures) +
                "</td><td class=\"n\" style=\"text-align:left\"><span class=\"share\" style=\"width:" +
                Svg(f.Share * 160) + "px\"></span>" + Percent(f.Share) + "</td></tr>";
    }
    return html + "</tbody></table></section>";
}

std::string FiguresSection(const TLineSummary& s) {
    std::string html = "<section><h2>Figures against their limits</h2>";
    if (s.Histograms.empty())
        return html + "<p class=\"none\">No noise or error-map step recorded a figure.</p></section>";
    html += "<p class=\"sub\">The figures of every noise and error-map step that ran; dashed red: the "
            "limits the runs were held to.</p><div class=\"charts\">";
    for (const TFigureHistogram& h : s.Histograms) {
        std::string caption = "<b>" + H(h.Spec.Title) + "</b> (" + H(h.Spec.Step) + " step, " +
                              H(h.Spec.Figure) + "): " + std::to_string(h.Values) +
                              (h.Values == 1 ? " value" : " values");
        if (!h.LowerLimits.empty()) caption += "; " + H(h.Spec.LowerKey) + " " + LimitList(h.LowerLimits);
        if (!h.UpperLimits.empty()) caption += "; " + H(h.Spec.UpperKey) + " " + LimitList(h.UpperLimits);
        if (h.LowerLimits.empty() && h.UpperLimits.empty()) caption += "; no limit";
        caption += "; <span class=\"" + std::string(h.OutsideLimits ? "fail" : "") + "\">" +
                   std::to_string(h.OutsideLimits) + " outside their limits</span>";
        html += "<figure class=\"histogram\"><figcaption>" + caption + "</figcaption>" + HistogramChart(h) +
                "</figure>";
    }
    return html + "</div></section>";
}

std::string FailedSection(const TLineSummary& s, const TSummaryPage& page) {
    std::string html = "<section><h2>Failed encoders</h2>";
    if (s.Failed.empty()) return html + "<p class=\"none\">No run failed.</p></section>";
    html += "<p class=\"sub\">Newest first. A report that is not where its station writes reports is named "
            "without a link.</p>";
    html +=
        "<table class=\"grid failed\"><thead><tr><th>Serial number</th><th>Part number</th><th>Station</th>"
        "<th>Start</th><th>Failing step</th><th>Reason</th><th>Report</th></tr></thead><tbody>";
    for (const TFailedRun& f : s.Failed) {
        std::string report;
        if (!f.ReportPath.empty())
            report = "<a href=\"" + H(FileHref(page.PageFolder, platform::PathFromUtf8(f.ReportPath))) +
                     "\">" + H(f.ReportName) + "</a>";
        else
            report = "<span class=\"none\" title=\"not found\">" + H(f.ReportName) + " (not found)</span>";
        html += "<tr><td class=\"text\">" + H(f.SerialNumber) + "</td><td class=\"text\">" + H(f.PartNumber) +
                "</td><td class=\"text\">" + StationName(f.Station) + "</td><td>" +
                H(LocalWithOffset(f.StartMs)) + "</td><td class=\"fail\">" +
                (f.Step.empty() ? "&ndash;" : H(f.Step)) + "</td><td class=\"text\">" + H(f.Reason) +
                "</td><td class=\"text\">" + report + "</td></tr>";
    }
    return html + "</tbody></table></section>";
}

} // namespace

std::string SummaryHtml(const TLineSummary& s, const TSummaryPage& page) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<title>Commissioning summary of the line</title>\n";
    html += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    html += "<h1>Commissioning summary of the line</h1>\n<div class=\"sub\">" + H(page.Source);
    html += s.SinceMs ? "; runs started since " + H(LocalWithOffset(s.SinceMs)) : std::string("; all runs");
    if (s.Total.Runs)
        html +=
            "; first " + H(LocalWithOffset(s.FirstStartMs)) + ", last " + H(LocalWithOffset(s.LastStartMs));
    html += "</div>\n";
    if (s.Total.Runs == 0) {
        html += "<p class=\"empty\">No commissioning runs in this selection.</p>\n";
    } else {
        const TYieldCounts& t = s.Total;
        html += "<div class=\"tiles\">" + Tile("", std::to_string(t.Runs), "runs") +
                Tile("pass", std::to_string(t.Passed), "passed") +
                Tile("fail", std::to_string(t.Failed), "failed") +
                Tile("interrupted", std::to_string(t.Interrupted), "interrupted") +
                Tile("", Percent(t.Yield()), "yield") +
                Tile("", Percent(t.FirstPassYield()), "first-pass yield") + "</div>\n";
        html +=
            "<p class=\"sub\">Yield: the runs that passed of the runs that passed or failed (an interrupted "
            "run says nothing about the encoder). First-pass yield: the encoders whose first run with a "
            "verdict in this selection passed; an encoder is counted on the day and at the station of "
            "that run.</p>\n";
        html += "<section class=\"block\"><h2>Yield per day</h2>" + Legend() +
                YieldChart(s.Days, "runs per day", false) + YieldTable(s.Days, t, "Day", false) +
                "</section>\n";
        html += "<section class=\"block\"><h2>Yield per station</h2>" +
                YieldChart(s.Stations, "runs per station", true) +
                YieldTable(s.Stations, t, "Station", true) + "</section>\n";
        html += FailingStepsSection(s) + "\n" + FiguresSection(s) + "\n" + FailedSection(s, page) + "\n";
    }
    html += "<footer>Tarvo workbench, commissioning summary";
    if (page.GeneratedMs) html += ", made " + H(LocalWithOffset(page.GeneratedMs));
    html += "</footer>\n";
    return html + "</body>\n</html>\n";
}

bool WriteSummaryFile(const TLineSummary& summary, const std::string& source, const std::string& path,
                      std::string& error) {
    std::filesystem::path target = platform::PathFromUtf8(path);
    if (!target.has_filename()) {
        error = "cannot write the summary page " + path + ": it names a folder, not a file";
        return false;
    }
    if (target.parent_path().empty()) target = std::filesystem::path(".") / target;
    TSummaryPage page;
    page.Source = source;
    page.PageFolder = target.parent_path();
    page.GeneratedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return WriteFileWhole(SummaryHtml(summary, page), target, "the summary page", error);
}

} // namespace Results
