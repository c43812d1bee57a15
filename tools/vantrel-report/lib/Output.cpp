/*
 * Writes a finished Report as a terminal table, as CSV or as an HTML page, and makes the plotting
 * script for the page's charts. RunFields and LatestFields turn a run or an instrument into a list
 * of strings whose order matches the column tables, and all three writers start from those lists,
 * each escaping for its own format. For charts, ChartScript numbers the output files in the order
 * in which ChartedSerials lists the serial numbers; InlineSvg prepares a drawn SVG for embedding,
 * and WriteHtml puts the charts between the two tables.
 */
#include "Output.h"

#include "Utf8Path.h"

#include <algorithm>
#include <filesystem>

namespace {

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes
// and counts as 1. A character that a terminal draws two cells wide also counts as 1.
size_t Width(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A column of one view: its CSV name, its table heading, and whether its text comes from a
// capture (and so may need to be kept from a spreadsheet's formula reading).
struct Column {
    std::string_view csv;
    std::string_view table;
    bool text;
};

// The order must match RunFields, and the index constants below point into it; move a column in
// all three places together.
constexpr Column kRunColumns[] = {
    {"serial", "SERIAL", true},      {"date", "DATE", false},
    {"kind", "KIND", false},         {"outcome", "OUTCOME", true},
    {"total error", "VALUE", false}, {"unit", "UNIT", true},
    {"limit", "LIMIT", false},       {"instrument clock", "CLOCK", true},
    {"written", "WRITTEN", false},   {"path", "PATH", true},
};
constexpr size_t kRunPath = 9, kRunValue = 4, kRunLimit = 6, kRunSerial = 0, kRunClock = 7;

// The order must match LatestFields, whose fields WriteInstruments also picks by number. The
// reason has no table heading because WriteTable leaves that column out.
constexpr Column kLatestColumns[] = {
    {"serial", "SERIAL", true},
    {"status", "STATUS", false},
    {"evaluated", "EVALUATED", false},
    {"age (days)", "AGE", false},
    {"total error", "RESULT", true},
    {"limit", "LIMIT", false},
    {"calibrated", "CALIBRATED", false},
    {"before correction", "CORRECTED", true},
    {"reason", "", true},
    {"path", "PATH", true},
};
constexpr size_t kLatestReason = 8;

// For an instrument with no run since the chosen date, the date and kind are left blank, while the
// outcome text, file time and path are still given.
std::vector<std::string> RunFields(const Row& row, const ReportOptions& options) {
    const bool none = row.outcome == Outcome::NoneSince;
    return {row.serial,
            none ? std::string() : FormatCivil(row.when),
            none ? std::string() : std::string(KindText(row.kind)),
            OutcomeText(row, options),
            row.value ? NumberText(row.value->value) : std::string(),
            row.value ? row.value->unit : std::string(),
            std::string(LimitText(row.limit)),
            row.clock,
            FormatCivil(row.written),
            row.path};
}

// The file shown for an instrument: its last evaluation, else its last calibration, else its last
// run. The last is not tested, so it has to be set when the other two are absent.
const Row* LatestFile(const InstrumentStatus& s) {
    return s.lastEvaluation    ? &*s.lastEvaluation
           : s.lastCalibration ? &*s.lastCalibration
                               : &*s.lastRun;
}

std::vector<std::string> LatestFields(const InstrumentStatus& s, const ReportOptions& options) {
    const Row* e = s.lastEvaluation ? &*s.lastEvaluation : nullptr;
    const Row* c = s.lastCalibration ? &*s.lastCalibration : nullptr;
    const Row* file = LatestFile(s);
    return {s.serial,
            StatusText(s),
            e ? FormatCivil(e->when) : std::string(),
            s.ageDays ? std::to_string(*s.ageDays) : std::string(),
            e ? e->totalError : std::string(),
            e ? std::string(LimitText(e->limit)) : std::string(),
            c ? FormatCivil(c->when) : std::string(),
            c ? c->totalError : std::string(),
            StatusReason(s, options),
            file ? file->path : std::string()};
}

// With 3 files and 1 skipped the text ends "from 3 capture files, 1 skipped (named on standard
// error)." Both the table and the page show it.
std::string MadeLine(const Report& report) {
    std::string text = "Report made " + FormatCivil(report.options.now) + " from " +
                       std::to_string(report.files) +
                       (report.files == 1 ? " capture file" : " capture files");
    if (report.skipped)
        text += ", " + std::to_string(report.skipped) + " skipped (named on standard error)";
    return text + ".";
}

} // namespace

void WriteTable(std::ostream& out, const Report& report, bool latest) {
    out << TerminalText(HeadlineText(report)) << '\n' << MadeLine(report) << "\n\n";
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header;
    const Column* columns = latest ? kLatestColumns : kRunColumns;
    const size_t count = latest ? std::size(kLatestColumns) : std::size(kRunColumns);
    for (size_t i = 0; i < count; ++i)
        header.emplace_back(columns[i].table);
    lines.push_back(header);
    if (latest) {
        for (const InstrumentStatus& s : report.instruments)
            lines.push_back(LatestFields(s, report.options));
    } else {
        for (const Row& row : report.rows)
            lines.push_back(RunFields(row, report.options));
    }
    // Controls are replaced before the widths are measured, since the replacement can change a
    // text's length and the padding must fit what is printed.
    for (auto& line : lines)
        for (std::string& s : line)
            s = TerminalText(s);
    // The header is among the lines, so a column is never narrower than its heading.
    std::vector<size_t> width(count, 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < count; ++i)
            width[i] = std::max(width[i], Width(line[i]));
    for (const auto& line : lines) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            if (latest && i == kLatestReason)
                continue; // a sentence; the page and the CSV carry it
            text += line[i];
            // Pads to the column width plus a gap of two: in a column 6 wide, "ab" is followed by
            // 6 - 2 + 2 = 6 spaces. The subtraction cannot go below zero, because the width is the
            // maximum over these same lines.
            if (i + 1 < count)
                text.append(width[i] - Width(line[i]) + 2, ' ');
        }
        // An empty last cell would otherwise leave the padding of the cell before it at the end of
        // the line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    }
}

std::string TerminalText(std::string_view text) {
    return ReplaceControls(text, "?");
}

// Every field is quoted, so commas need no special case, and a quote inside is doubled: a"b
// becomes "a""b".
std::string CsvField(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

// A spreadsheet may run a text that starts with one of these characters as a formula; a leading
// apostrophe makes it plain text, so =1+2 becomes '=1+2. Only columns marked as text go through
// this, so a negative number in the runs' "total error" column stays a number.
std::string CsvText(std::string_view text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
        return "'" + std::string(text);
    return std::string(text);
}

void WriteCsv(std::ostream& out, const Report& report, bool latest) {
    const Column* columns = latest ? kLatestColumns : kRunColumns;
    const size_t count = latest ? std::size(kLatestColumns) : std::size(kRunColumns);
    auto record = [&](const std::vector<std::string>& fields, bool header) {
        for (size_t i = 0; i < count; ++i) {
            // No control character reaches the file, whatever the row holds.
            const std::string clean = ReplaceControls(fields[i], "\xEF\xBF\xBD");
            // The order matters: controls are replaced first, then the apostrophe is added, then
            // the quotes go around the whole, so the apostrophe lands inside them. Headings are
            // fixed texts and skip the apostrophe step.
            out << (i ? "," : "") << CsvField(!header && columns[i].text ? CsvText(clean) : clean);
        }
        // The line end is written out in full, so the stream should be in binary mode: text mode
        // on Windows would turn it into "\r\r\n".
        out << "\r\n";
    };
    std::vector<std::string> header;
    for (size_t i = 0; i < count; ++i)
        header.emplace_back(columns[i].csv);
    record(header, true);
    if (latest) {
        for (const InstrumentStatus& s : report.instruments)
            record(LatestFields(s, report.options), false);
    } else {
        for (const Row& row : report.rows)
            record(RunFields(row, report.options), false);
    }
}

// Fit for both element text and quoted attribute values, since both kinds of quote are escaped.
// The result goes to a second string, so the '&' of an added "&lt;" is not escaped again.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    const std::string clean = ReplaceControls(text, "\xEF\xBF\xBD");
    out.reserve(clean.size());
    for (char c : clean) {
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
            out += c;
        }
    }
    return out;
}

// At most max characters, the ellipsis included; 0 means no limit. With max 5, "abcdefg" stops as
// the fifth character starts and gives "abcd…". The cut falls only where a character starts, so no
// UTF-8 sequence is split.
std::string Ellipsize(std::string_view utf8, size_t max) {
    if (max == 0 || Width(utf8) <= max)
        return std::string(utf8);
    std::string out;
    size_t chars = 0;
    for (char c : utf8) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && ++chars == max)
            break;
        out += c;
    }
    return out + "\xE2\x80\xA6";
}

// A URL for a link from a page in `folder` to `file`. Paths are compared as text only, without
// looking at the disk: from "/a/b" to "/a/c d.txt" gives "../c%20d.txt".
std::string LinkTo(std::string_view folder, std::string_view file) {
    namespace fs = std::filesystem;
    const fs::path from = PathFromUtf8(folder).lexically_normal();
    const fs::path to = PathFromUtf8(file).lexically_normal();
    fs::path relative = to.lexically_relative(from);
    // An empty result means that no relative path exists, as between two Windows drives; the link
    // then uses the file's own path.
    if (relative.empty())
        relative = to;
    const std::string text = GenericUtf8Of(relative);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Made unsigned before the shift: a byte above 127 in a signed char would give a negative
        // index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // An absolute path is a file URL of its own; a relative one that starts like a scheme
    // ("c:...") cannot, since ':' is encoded. On Windows a path on another drive stays absolute:
    // "C:/a" is file:///C:/a, with its drive's colon, and a share's "//server/a" is file://server/a.
    if (!relative.is_absolute())
        return out;
    if (!relative.has_root_name())
        return "file://" + out;
    const std::string root = GenericUtf8Of(relative.root_name());
    if (root.size() == 2 && root[1] == ':')
        return "file:///" + root + out.substr(4);
    return "file:" + out;
}

namespace {

// The class names here are the ones written by RowClass, StatusClass, Link and the calls of Cell,
// and td.above and td.within depend on the wording of LimitText; change them together. The
// tr.above.due rule is needed because tr.due comes after tr.above and would otherwise colour a row
// that is both.
constexpr std::string_view kStyle = R"(body{font-family:sans-serif;margin:1.5em;color:#222}
h1{margin-bottom:0.2em}
p.headline{font-size:1.15em;font-weight:bold;margin:0.3em 0}
p.made{color:#555;margin:0 0 1em}
table{border-collapse:collapse;margin:0.5em 0 1.5em}
th,td{border:1px solid #bbb;padding:0.25em 0.6em;text-align:left;vertical-align:top}
th{background:#eee}
td{overflow-wrap:break-word}
td.num{text-align:right}
td.wrap div{overflow-wrap:anywhere}
td.serial div{min-width:4.5em;max-width:10em}
td.why div{min-width:10em;max-width:22em;overflow-wrap:break-word}
td.path div{min-width:8em;max-width:18em}
td.clock{overflow-wrap:anywhere}
tr.above td{background:#fdd}
tr.due td{background:#fff3cd}
tr.above.due td{background:#fdd}
td.above,td.status-above{color:#a00;font-weight:bold}
td.status-due{color:#8a5a00;font-weight:bold}
td.within,td.status-ok{color:#060}
td.path{font-family:monospace;font-size:0.9em}
div.charts{display:flex;flex-wrap:wrap;gap:1em;margin-bottom:1.5em}
figure.chart{margin:0;width:30em;max-width:100%;break-inside:avoid}
figure.chart figcaption{font-weight:bold;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
figure.chart svg{width:100%;height:auto;border:1px solid #ddd;box-sizing:border-box}
p.note{color:#555;font-style:italic}
@media print{
@page{margin:12mm}
body{margin:0;font-size:8pt}
h1{font-size:14pt}h2{font-size:11pt;break-after:avoid}
table{width:100%}
th,td{white-space:normal;padding:0.15em 0.3em}
td.path div{max-width:14em}
thead{display:table-header-group}
tr{break-inside:avoid}
a{color:inherit;text-decoration:none}
div.charts{display:block}
figure.chart{width:auto;max-width:120mm;margin:0 0 4mm;break-inside:avoid}
tr.above td,tr.due td,th{-webkit-print-color-adjust:exact;print-color-adjust:exact}
}
)";

// A cell; one of class "wrap" holds its text in a block whose width is capped, since a table
// sizes a column by its longest text otherwise (a 300-character serial number).
std::string Cell(std::string_view text, std::string_view cls = {}) {
    // Only the text is escaped; cls goes into the attribute as it stands, so it must be a plain
    // class name and not text from a capture.
    std::string out = cls.empty() ? "<td>" : "<td class=\"" + std::string(cls) + "\">";
    if (cls.find("wrap") != std::string_view::npos)
        return out + "<div>" + HtmlEscape(text) + "</div></td>";
    return out + HtmlEscape(text) + "</td>";
}

// "above" is matched as a prefix, so a status that goes on after that word still counts, while
// "due" and "ok" must match whole. Other statuses get no class, and Cell then writes a plain <td>.
std::string StatusClass(const InstrumentStatus& s) {
    const std::string status = StatusText(s);
    if (status.rfind("above", 0) == 0)
        return "status-above";
    if (status == "due")
        return "status-due";
    return status == "ok" ? "status-ok" : "";
}

std::string RowClass(bool above, bool due) {
    if (above && due)
        return "<tr class=\"above due\">";
    if (above)
        return "<tr class=\"above\">";
    return due ? "<tr class=\"due\">" : "<tr>";
}

// The link target comes from rawPath, the visible text from path. A relative rawPath is joined to
// the working folder first, because LinkTo needs it on the same footing as the page's folder.
std::string Link(const Row& row, const PageLinks& links) {
    namespace fs = std::filesystem;
    const fs::path raw = PathFromUtf8(row.rawPath);
    const fs::path file = raw.is_absolute() ? raw : PathFromUtf8(links.workingFolder) / raw;
    // Two layers of escaping: LinkTo encodes for a URL, then HtmlEscape for the attribute that
    // holds it.
    return "<td class=\"path wrap\"><div><a href=\"" +
           HtmlEscape(LinkTo(links.pageFolder, Utf8Of(file))) + "\">" + HtmlEscape(row.path) +
           "</a></div></td>";
}

void WriteHead(std::ostream& out, const Report& report) {
    // The policy forbids scripts and outside resources. Without 'unsafe-inline' for styles, the
    // browser would ignore the <style> block that follows.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; img-src data:\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Compass records</title>\n<style>\n"
        << kStyle << "</style>\n</head>\n<body>\n<h1>Compass records</h1>\n";
    out << "<p class=\"headline\" id=\"headline\">" << HtmlEscape(HeadlineText(report))
        << "</p>\n<p class=\"made\" id=\"made\">" << HtmlEscape(MadeLine(report));
    if (report.options.since)
        out << " Runs since " << FormatDate(*report.options.since) << ".";
    out << "</p>\n";
}

void WriteInstruments(std::ostream& out, const Report& report) {
    out << "<h2>Instruments</h2>\n<table id=\"summary\">\n<thead><tr><th>serial</th>"
           "<th>status</th><th>why</th><th>evaluated</th><th>total error</th>"
           "<th>age (days)</th><th>calibrated</th><th>before correction</th><th>runs</th>"
           "</tr></thead>\n<tbody>\n";
    for (const InstrumentStatus& s : report.instruments) {
        const std::vector<std::string> f = LatestFields(s, report.options);
        const bool above = StatusText(s).rfind("above", 0) == 0;
        // Fields are picked by their LatestFields position and reordered for the page: the reason
        // (8) moves up beside the status, and the path (9) is left out. The due mark comes from
        // s.due and not from the status text, so a row can be marked both above and due.
        out << RowClass(above, s.due) << Cell(f[0], "wrap serial") << Cell(f[1], StatusClass(s))
            << Cell(f[8], "wrap why") << Cell(f[2]) << Cell(f[4]) << Cell(f[3], "num") << Cell(f[6])
            << Cell(f[7]) << Cell(std::to_string(s.runs), "num") << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

void WriteCharts(std::ostream& out, const std::vector<Chart>& charts, std::string_view chartNote) {
    out << "<h2>Total error over time</h2>\n";
    if (charts.empty()) {
        out << "<p class=\"note\" id=\"chart-note\">" << HtmlEscape(chartNote) << "</p>\n";
        return;
    }
    out << "<div class=\"charts\" id=\"charts\">\n";
    for (const Chart& c : charts) {
        // The caption is cut to 40 characters, and the title attribute keeps the whole serial
        // number.
        out << "<figure class=\"chart\"><figcaption title=\"" << HtmlEscape(c.serial) << "\">"
            << HtmlEscape(Ellipsize(c.serial, 40)) << "</figcaption>\n";
        // The SVG is written as markup, unescaped, so it must already have been through InlineSvg;
        // an empty one shows the chart's note instead.
        if (!c.svg.empty())
            out << c.svg << "\n";
        else
            out << "<p class=\"note\">" << HtmlEscape(c.note) << "</p>\n";
        out << "</figure>\n";
    }
    out << "</div>\n";
}

void WriteRuns(std::ostream& out, const Report& report, const PageLinks& links) {
    out << "<h2>Runs</h2>\n<table id=\"runs\">\n<thead><tr>";
    for (const Column& c : kRunColumns)
        out << "<th>" << c.csv << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const Row& row : report.rows) {
        const std::vector<std::string> f = RunFields(row, report.options);
        out << RowClass(row.limit == LimitMark::Above, false);
        for (size_t i = 0; i < f.size(); ++i) {
            if (i == kRunPath) {
                out << Link(row, links);
                continue;
            }
            // For the limit column the cell's text is also its class, which is how td.above and
            // td.within get their colours.
            const std::string_view cls = i == kRunValue    ? "num"
                                         : i == kRunLimit  ? LimitText(row.limit)
                                         : i == kRunSerial ? "wrap serial"
                                         : i == kRunClock  ? "clock"
                                                           : "";
            out << Cell(f[i], cls);
        }
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

} // namespace

// The parts must run in this order: WriteHead opens the body, and the closing tags are written
// here.
void WriteHtml(std::ostream& out, const Report& report, const std::vector<Chart>& charts,
               std::string_view chartNote, const PageLinks& links) {
    WriteHead(out, report);
    WriteInstruments(out, report);
    WriteCharts(out, charts, chartNote);
    WriteRuns(out, report, links);
    out << "</body>\n</html>\n";
}

namespace {

// One instrument's points, as pairs of time and degrees, with calibrations kept apart so that they
// can be drawn as loose marks.
struct Series {
    std::string serial;
    std::vector<std::pair<CivilSeconds, double>> evaluations, calibrations;
};

// Only total errors measured in degrees are charted. A new series starts whenever the serial
// number differs from the row before, so rows of one instrument must stand together: A, A, B gives
// two series, but A, B, A would give three. A series is created only along with a point, so none
// is empty.
std::vector<Series> ChartSeries(const Report& report) {
    std::vector<Series> series;
    for (const Row& row : report.rows) {
        if (row.outcome != Outcome::TotalError || !row.value || !row.value->degrees)
            continue;
        if (series.empty() || series.back().serial != row.serial)
            series.push_back({row.serial, {}, {}});
        (row.kind == RunKind::Calibration ? series.back().calibrations : series.back().evaluations)
            .emplace_back(row.when, row.value->value);
    }
    return series;
}

// Writes a named gnuplot data block, one "time value" pair on each line; it has to stand in the
// script before the plot command that uses it.
void DataBlock(std::string& s, const std::string& name,
               const std::vector<std::pair<CivilSeconds, double>>& points) {
    s += "$" + name + " << EOD\n";
    for (const auto& [t, v] : points)
        s += std::to_string(t) + " " + NumberText(v) + "\n";
    s += "EOD\n";
}

} // namespace

// Entry 0 belongs to chart-1.svg, entry 1 to chart-2.svg and so on, as both this and ChartScript
// go through ChartSeries. The script itself holds no serial numbers, so this list is how a drawing
// is matched to its instrument.
std::vector<std::string> ChartedSerials(const Report& report) {
    std::vector<std::string> serials;
    for (const Series& s : ChartSeries(report))
        serials.push_back(s.serial);
    return serials;
}

// One gnuplot script that draws every chart, with the same axes for all so that instruments can be
// compared by eye; empty when there is nothing to chart.
std::string ChartScript(const Report& report) {
    const std::vector<Series> series = ChartSeries(report);
    if (series.empty())
        return {};

    const double limit = report.options.limit;
    CivilSeconds tMin = 0, tMax = 0;
    bool first = true;
    // Starting from 0 and the limit keeps the zero line and the limit line in view even when all
    // the points lie between them.
    double yMin = 0, yMax = limit;
    for (const Series& s : series)
        for (const auto* points : {&s.evaluations, &s.calibrations})
            for (const auto& [t, v] : *points) {
                // The first point sets both ends; starting from the 0 they hold would stretch the
                // axis back to time zero.
                tMin = first ? t : std::min(tMin, t);
                tMax = first ? t : std::max(tMax, t);
                first = false;
                yMin = std::min(yMin, v);
                yMax = std::max(yMax, v);
            }
    // Room around the points, so that none sits on the frame; a day each side for a single time.
    const CivilSeconds tPad = tMax > tMin ? std::max<CivilSeconds>((tMax - tMin) / 20, 60) : 86400;
    // A limit of 0 with no value above or below 0 leaves no height, and the 1.0 then keeps the
    // axis from being empty.
    const double yPad = yMax > yMin ? (yMax - yMin) * 0.12 : 1.0;

    std::string s;
    s += "set encoding utf8\n";
    s += "set terminal svg size 720,320 dynamic noenhanced font \"sans,11\" background rgb "
         "\"white\"\n";
    s += "set xdata time\nset timefmt \"%s\"\n";
    // Days for a span of days or more, hours within a couple of days.
    s += tMax - tMin > 2 * 86400 ? "set format x \"%Y-%m-%d\"\n"
                                 : "set format x \"%Y-%m-%d\\n%H:%M\"\n";
    // On a time axis gnuplot reads the ends as quoted text in the timefmt, here seconds. A span of
    // 100 days (8640000 s) gets 432000 s, or 5 days, on each side.
    s += "set xrange [\"" + std::to_string(tMin - tPad) + "\":\"" + std::to_string(tMax + tPad) +
         "\"]\n";
    // The bottom stays at exactly 0 unless a value is negative. With a limit of 2 and smaller
    // positive values, the range is 0 to 2 + 0.24 = 2.24.
    s += "set yrange [" + NumberText(yMin < 0 ? yMin - yPad : 0) + ":" + NumberText(yMax + yPad) +
         "]\n";
    s += "set ylabel \"total error (degrees)\"\n";
    s += "set grid\nset key outside below center horizontal\nset border 3\nset tics nomirror\n";
    s += "set xtics rotate by -30\n";
    for (size_t i = 0; i < series.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // Built apart from s, because the data blocks are appended to s first and the plot command
        // has to come after them.
        std::string plot;
        if (!series[i].evaluations.empty()) {
            DataBlock(s, "e" + n, series[i].evaluations);
            plot += "$e" + n +
                    " using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc rgb \"#1f5fa8\" title "
                    "\"evaluation\"";
        }
        if (!series[i].calibrations.empty()) {
            DataBlock(s, "c" + n, series[i].calibrations);
            plot += (plot.empty() ? "" : ", ") + std::string("$c") + n +
                    " using 1:2 with points pt 6 ps 1.2 lw 2 lc rgb \"#7a4fb0\" title "
                    "\"calibration, before correction\"";
        }
        // The leading comma relies on the series having at least one point, so that plot is not
        // empty here.
        plot += ", " + NumberText(limit) +
                " with lines dt 2 lw 2 lc rgb \"#c00000\" title \"limit " + NumberText(limit) +
                " degrees\"";
        // Unsetting the output makes gnuplot close the file, so each drawing is complete before
        // the next one starts.
        s += "set output \"chart-" + n + ".svg\"\nplot " + plot + "\nunset output\n";
    }
    return s;
}

// Cuts the <svg> element out of a whole document, dropping the XML declaration and doctype, which
// may not stand inside an HTML body. Returns an empty text when there is no such element or when
// it holds a script.
std::string InlineSvg(std::string_view svgDocument, std::string_view idPrefix) {
    const size_t start = svgDocument.find("<svg");
    const size_t end = svgDocument.rfind("</svg>");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start)
        return {};
    // The 6 is the length of "</svg>", which keeps the closing tag in the cut.
    const std::string_view svg = svgDocument.substr(start, end + 6 - start);
    if (svg.find("<script") != std::string_view::npos)
        return {};
    // Several charts stand in one page: each one's ids, and its references to them, get a
    // prefix of their own.
    std::string out;
    out.reserve(svg.size() + 256);
    // An id counts for the whole page, so without prefixes a later chart's references would find
    // the first chart's shapes. With the prefix "c1-", id="a" becomes id="c1-a" and url(#a)
    // becomes url(#c1-a); xlink:href is covered too, since it ends in href.
    static constexpr std::string_view kMarks[] = {"id='", "id=\"", "href='#", "href=\"#", "url(#"};
    for (size_t i = 0; i < svg.size();) {
        bool marked = false;
        for (std::string_view m : kMarks) {
            // Near the end, compare takes only the characters that are left, so a longer mark
            // simply does not match.
            if (svg.compare(i, m.size(), m) == 0) {
                out.append(m);
                out.append(idPrefix);
                i += m.size();
                marked = true;
                break;
            }
        }
        if (!marked)
            out += svg[i++];
    }
    return out;
}
