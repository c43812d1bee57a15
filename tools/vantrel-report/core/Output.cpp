/*
 * Turns a finished Report into a terminal table, CSV, an HTML page, and a gnuplot script for the
 * chart in that page. The tabular forms draw their row cells from one shared function and one list
 * of column names, so they agree on order and wording and differ in quoting and escaping. For the
 * chart, the script goes to gnuplot, its SVG document through InlineSvg, and the result into
 * WriteHtml. The code relies on BuildReport's row order, with one instrument's rows together, and
 * on summary indices that point into report.rows.
 */
#include "Output.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "0.5°" is five bytes but
// counts as four; padding by size() would shift the columns after it.
size_t Width(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string ValueText(const Row& row) {
    return row.value ? NumberText(row.value->value) : std::string();
}

std::string UnitText(const Row& row) {
    return row.value ? row.value->unit : std::string();
}

// The fields of a row, in the order of the columns of all three forms.
std::vector<std::string> Fields(const Row& row, const ReportOptions& options) {
    return {
        row.serial,     row.clock,     FormatCivil(row.written),          OutcomeText(row, options),
        ValueText(row), UnitText(row), std::string(LimitText(row.limit)), row.path};
}

// Must match Fields entry for entry: WriteTable sizes its widths from this array and indexes them
// by field, and WriteHtml picks cell classes by the positions 4 and 7. kLimitColumn has to move
// along with "limit".
constexpr std::array<std::string_view, 8> kColumns = {"serial",      "clock", "written", "outcome",
                                                      "total error", "unit",  "limit",   "path"};
constexpr size_t kLimitColumn = 6;

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
    return out;
}

// lastRun is empty when all of the instrument's files are older than the since date; the
// placeholder row BuildReport adds for it is not indexed here.
std::string SummaryLastRun(const Report& report, const InstrumentSummary& s) {
    if (!s.lastRun)
        return report.options.since ? "no evaluation since " + FormatDate(*report.options.since)
                                    : std::string("none");
    const Row& row = report.rows[*s.lastRun];
    return row.clock.empty() ? FormatCivil(row.written) : row.clock;
}

std::string SummaryLastError(const Report& report, const InstrumentSummary& s) {
    if (!s.lastTotalError)
        return report.options.since ? "no evaluation since " + FormatDate(*report.options.since)
                                    : std::string("none");
    return report.rows[*s.lastTotalError].totalError;
}

} // namespace

// Works in two passes, since a column's width is known only once the header and all rows are
// measured.
void WriteTable(std::ostream& out, const Report& report) {
    const bool limit = report.options.limit.has_value();
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header;
    for (std::string_view c : kColumns)
        header.push_back(Upper(c));
    lines.push_back(header);
    for (const Row& row : report.rows) {
        std::vector<std::string> f = Fields(row, report.options);
        for (std::string& s : f)
            s = TerminalText(s);
        lines.push_back(std::move(f));
    }
    std::vector<size_t> width(kColumns.size(), 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], Width(line[i]));
    for (const auto& line : lines) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            if (i == kLimitColumn && !limit)
                continue;
            text += line[i];
            // The last column gets no padding. width[i] is the maximum, so the subtraction cannot
            // wrap: with SERIAL as the widest entry, a serial "9" is followed by 6 - 1 + 2 = 7
            // spaces.
            if (i + 1 < line.size())
                text.append(width[i] - Width(line[i]) + 2, ' ');
        }
        out << text << '\n';
    }
}

std::string TerminalText(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 32 and turn UTF-8 text outside ASCII into question marks.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return out;
}

// Inside the quotes, commas and line breaks need no care; a quote is doubled, so a"b becomes
// "a""b".
std::string CsvField(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

void WriteCsv(std::ostream& out, const Report& report) {
    auto record = [&out](const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i)
            out << (i ? "," : "") << CsvField(fields[i]);
        out << "\r\n";
    };
    record(std::vector<std::string>(kColumns.begin(), kColumns.end()));
    for (const Row& row : report.rows)
        record(Fields(row, report.options));
}

// Reads the input one character at a time, so an ampersand it has just written is not escaped
// again.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                out += "&#xFFFD;";
            else
                out += c;
        }
    }
    return out;
}

namespace {

// The class names above and within are the words LimitText returns, and num, path and note are set
// in WriteHtml; renaming one there alone loses its style.
constexpr std::string_view kStyle = R"(body{font-family:sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse;margin:0.5em 0 1.5em}
th,td{border:1px solid #bbb;padding:0.25em 0.6em;text-align:left;vertical-align:top}
th{background:#eee;white-space:nowrap}
td{white-space:nowrap}
td.num{text-align:right}
tr.above td{background:#fdd}
td.above{color:#a00;font-weight:bold}
td.within{color:#060}
td.path{font-family:monospace;font-size:0.9em}
figure{margin:0 0 1.5em}
figure svg{max-width:100%;height:auto;border:1px solid #ddd}
p.note{color:#555;font-style:italic}
)";

// Only the text is escaped. The class goes out as it stands, so it must be a fixed word from the
// code, not text from a capture.
std::string Cell(std::string_view text, std::string_view cls = {}) {
    std::string out = cls.empty() ? "<td>" : "<td class=\"" + std::string(cls) + "\">";
    return out + HtmlEscape(text) + "</td>";
}

} // namespace

void WriteHtml(std::ostream& out, const Report& report, std::string_view chartSvg,
               std::string_view chartNote) {
    const ReportOptions& o = report.options;
    // The policy lets through inline styles and data: images and nothing else, so a script or a
    // linked stylesheet added to the page would have no effect.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; img-src data:\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Compass records</title>\n<style>\n"
        << kStyle << "</style>\n</head>\n<body>\n<h1>Compass records</h1>\n<p>";
    size_t files = 0;
    // Placeholder rows are not counted as files. Three runs of one instrument and a placeholder
    // for another read "3 capture files, 2 instruments".
    for (const Row& row : report.rows)
        files += row.outcome != Outcome::NoneSince;
    out << files << (files == 1 ? " capture file, " : " capture files, ")
        << report.instruments.size()
        << (report.instruments.size() == 1 ? " instrument" : " instruments");
    if (o.since)
        out << ", runs since " << FormatDate(*o.since);
    if (o.limit)
        out << "; limit " << HtmlEscape(NumberText(*o.limit)) << " degrees";
    out << ".</p>\n";

    out << "<h2>Instruments</h2>\n<table id=\"summary\">\n<thead><tr><th>serial</th>"
           "<th>last run</th><th>last total error</th><th>runs</th>";
    if (o.limit)
        out << "<th>above limit</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const InstrumentSummary& s : report.instruments) {
        out << "<tr>" << Cell(s.serial) << Cell(SummaryLastRun(report, s))
            << Cell(SummaryLastError(report, s)) << Cell(std::to_string(s.runs), "num");
        if (o.limit)
            out << Cell(std::to_string(s.above), s.above ? "num above" : "num");
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";

    out << "<h2>Total error over time</h2>\n";
    // chartSvg is written as markup, unescaped, so it should be what InlineSvg returned and not
    // gnuplot's whole document. chartNote is plain text, used when there is no chart.
    if (!chartSvg.empty())
        out << "<figure id=\"chart\">\n" << chartSvg << "\n</figure>\n";
    else
        out << "<p class=\"note\" id=\"chart-note\">" << HtmlEscape(chartNote) << "</p>\n";

    out << "<h2>Runs</h2>\n<table id=\"runs\">\n<thead><tr>";
    for (size_t i = 0; i < kColumns.size(); ++i)
        if (i != kLimitColumn || o.limit)
            out << "<th>" << kColumns[i] << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const Row& row : report.rows) {
        const std::vector<std::string> f = Fields(row, o);
        out << (row.limit == LimitMark::Above ? "<tr class=\"above\">" : "<tr>");
        for (size_t i = 0; i < f.size(); ++i) {
            if (i == kLimitColumn && !o.limit)
                continue;
            std::string_view cls = i == 4              ? "num"
                                   : i == kLimitColumn ? LimitText(row.limit)
                                   : i == 7            ? "path"
                                                       : "";
            out << Cell(f[i], cls);
        }
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n</body>\n</html>\n";
}

namespace {

// A data-file string for gnuplot: double-quoted; it has no escape for a quote or a backslash
// inside one, so those two are shown as an apostrophe and a slash.
std::string GnuplotDataString(std::string_view text) {
    std::string out = "\"";
    // Replaces byte for byte: 12"A\3 becomes 12'A/3. Line breaks are not handled here, as MakeRow
    // has already dropped control characters from the serial number.
    for (char c : text)
        out += c == '"' ? '\'' : c == '\\' ? '/' : c;
    return out + '"';
}

} // namespace

std::string ChartScript(const Report& report) {
    struct Series {
        std::string serial;
        std::vector<std::pair<CivilSeconds, double>> points;
    };
    std::vector<Series> series;
    for (const Row& row : report.rows) {
        // The axis is in degrees, so numbers in other units are left out, as is text without a
        // number.
        if (row.outcome != Outcome::TotalError || !row.value || !row.value->degrees)
            continue;
        // Comparing with the last series is enough because rows come sorted by serial number. A
        // series is opened only with a point to put in it, so points[0] below exists.
        if (series.empty() || series.back().serial != row.serial)
            series.push_back({row.serial, {}});
        series.back().points.emplace_back(row.when, row.value->value);
    }
    if (series.empty())
        return {};

    CivilSeconds tMin = series[0].points[0].first, tMax = tMin;
    // Zero and the limit take part in the range, so the limit line is in view even when the values
    // lie far below it.
    double yMin = 0, yMax = report.options.limit.value_or(0);
    for (const Series& s : series)
        for (const auto& [t, v] : s.points) {
            tMin = std::min(tMin, t);
            tMax = std::max(tMax, t);
            yMin = std::min(yMin, v);
            yMax = std::max(yMax, v);
        }
    // Room around the points, so that none sits on the frame; a day each side for a single time.
    const CivilSeconds tPad = tMax > tMin ? std::max<CivilSeconds>((tMax - tMin) / 20, 60) : 86400;
    // With values from 0.5 to 1.4 and a limit of 1.5, the margin is 1.5 * 0.12 = 0.18 and the axis
    // runs from 0 to about 1.68. When everything is zero, 1.0 keeps the range from being empty.
    const double yPad = yMax > yMin ? (yMax - yMin) * 0.12 : 1.0;

    std::string s;
    s += "set encoding utf8\n";
    // noenhanced keeps gnuplot from reading an underscore or caret in a serial number as subscript
    // or superscript.
    s += "set terminal svg size 960,440 dynamic noenhanced font \"sans,11\" background rgb "
         "\"white\"\n";
    s += "set xdata time\nset timefmt \"%s\"\n";
    // Days for a span of days or more, hours within a couple of days.
    s += tMax - tMin > 2 * 86400 ? "set format x \"%Y-%m-%d\"\n"
                                 : "set format x \"%Y-%m-%d\\n%H:%M\"\n";
    s += "set xrange [\"" + std::to_string(tMin - tPad) + "\":\"" + std::to_string(tMax + tPad) +
         "\"]\n";
    s += "set yrange [" + NumberText(yMin < 0 ? yMin - yPad : 0) + ":" + NumberText(yMax + yPad) +
         "]\n";
    s += "set ylabel \"total error (degrees)\"\nset xlabel \"run time\"\n";
    s += "set grid\nset key outside right top box\nset border 3\nset tics nomirror\n";
    // A serial number "EOD" cannot end the block early, because it is written inside quotes and
    // the terminator must stand bare on its line.
    s += "$runs << EOD\n";
    for (size_t i = 0; i < series.size(); ++i) {
        // Two blank lines start a new data set for gnuplot, which "index i" below selects.
        if (i)
            s += "\n\n";
        s += GnuplotDataString(series[i].serial) + "\n";
        for (const auto& [t, v] : series[i].points)
            s += std::to_string(t) + " " + NumberText(v) + "\n";
    }
    s += "EOD\n";
    // The range is inclusive: three series give i=0:2. The early return for no series keeps size()
    // - 1 from wrapping. The line is left open because the limit joins the same plot command.
    s += "plot for [i=0:" + std::to_string(series.size() - 1) +
         "] $runs index i using 1:2 with linespoints lw 2 pt 7 ps 0.8 title columnheader(1)";
    if (report.options.limit)
        s += ", " + NumberText(*report.options.limit) +
             " with lines dt 2 lw 2 lc rgb \"#c00000\" title \"limit " +
             NumberText(*report.options.limit) + " degrees\"";
    s += "\n";
    return s;
}

std::string InlineSvg(std::string_view svgDocument) {
    const size_t start = svgDocument.find("<svg");
    const size_t end = svgDocument.rfind("</svg>");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start)
        return {};
    // 6 is the length of the closing tag, which belongs to the result. The check for end < start
    // above keeps this length from wrapping.
    std::string_view svg = svgDocument.substr(start, end + 6 - start);
    if (svg.find("<script") != std::string_view::npos)
        return {};
    return std::string(svg);
}
