#pragma once
// The report's three forms, each in two views: the runs (a row per capture, the default) and the
// latest (a row per instrument with its status).
//   WriteTable: the headline, the report's time, then aligned columns for a terminal; control
//               characters shown as '?', so no escape sequence gets through.
//   WriteCsv:   RFC 4180: every field quoted, quotes doubled, CRLF after every record, a header
//               record first, UTF-8 without a byte-order mark. A text cell that a spreadsheet
//               would take for a formula (first character = + - @ tab or CR) gets a leading
//               apostrophe; the numbers and dates the report writes itself are left as they are.
//   WriteHtml:  one page with no outside reference (a content policy forbids any fetch) and no
//               script: the headline, the status per instrument, a chart per instrument (or a
//               note saying why there is none), the runs with a relative link to each capture.
//               A print stylesheet fits it to A4 and Letter. Text is HTML-escaped.
//   ChartScript: a gnuplot script writing one SVG file per charted instrument (chart-1.svg, ...,
//               in gnuplot's working folder): total error over time, evaluations and
//               calibrations (before correction) apart, the limit as a dashed line, the legend
//               below the plot. All charts share both ranges. No text from a capture goes into
//               the script: serial numbers are the page's captions.
//   InlineSvg:  gnuplot's SVG document made fit to stand inside the page (no XML declaration,
//               nothing before <svg>, its ids made unique by `idPrefix`); empty when it holds no
//               <svg> element or any script.
//   LinkTo:     a relative URL from a folder to a file, both absolute, each byte outside the
//               unreserved set percent-encoded: ("/a/out", "/a/runs/V 1.txt") -> "../runs/V%201.txt".

#include "Report.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct Chart {
    std::string serial;
    std::string svg; // inline SVG, or empty with `note`
    std::string note;
};

struct PageLinks {
    std::string pageFolder;    // absolute
    std::string workingFolder; // absolute, for relative capture paths
};

void WriteTable(std::ostream& out, const Report& report, bool latest);
void WriteCsv(std::ostream& out, const Report& report, bool latest);
void WriteHtml(std::ostream& out, const Report& report, const std::vector<Chart>& charts,
               std::string_view chartNote, const PageLinks& links);
// The serials charted, in the order of the script's files.
std::vector<std::string> ChartedSerials(const Report& report);
std::string ChartScript(const Report& report);
std::string InlineSvg(std::string_view svgDocument, std::string_view idPrefix);
std::string HtmlEscape(std::string_view text);
// For a terminal: control characters (C0, DEL, C1) shown as '?', so no escape sequence gets
// through.
std::string TerminalText(std::string_view text);
std::string CsvField(std::string_view text);
// A text cell for a spreadsheet: a leading apostrophe before = + - @ tab or CR.
std::string CsvText(std::string_view text);
// At most `max` characters, the last of them "…" when cut.
std::string Ellipsize(std::string_view utf8, size_t max);
std::string LinkTo(std::string_view folder, std::string_view file);
