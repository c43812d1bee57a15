#pragma once
// The report's three forms.
//   WriteTable: aligned columns for a terminal, one row per file; the limit column only with a
//               limit; control characters in paths shown as '?'.
//   WriteCsv:   RFC 4180: every field quoted, quotes doubled, CRLF after every record, a header
//               record first, UTF-8 without a byte-order mark; the limit column always present.
//   WriteHtml:  one page with no outside reference (a content policy forbids any fetch): the
//               summary per instrument, the chart (an inline SVG, or a note saying why there is
//               none), the full table; rows above the limit marked. Text is HTML-escaped.
//   ChartScript: a gnuplot script drawing total error (degrees) over the runs' times, one
//               series per instrument with a charted value, and the limit as a dashed line; the
//               serial numbers travel as data, never as commands. Empty when nothing is charted.
//   InlineSvg:  gnuplot's SVG document made fit to stand inside the page (no XML declaration,
//               nothing before <svg>); empty when it holds no <svg> element or any script.

#include "Report.h"

#include <ostream>
#include <string>
#include <string_view>

void WriteTable(std::ostream& out, const Report& report);
void WriteCsv(std::ostream& out, const Report& report);
void WriteHtml(std::ostream& out, const Report& report, std::string_view chartSvg,
               std::string_view chartNote);
std::string ChartScript(const Report& report);
std::string InlineSvg(std::string_view svgDocument);
std::string HtmlEscape(std::string_view text);
// For a terminal: control characters shown as '?', so no escape sequence gets through.
std::string TerminalText(std::string_view text);
std::string CsvField(std::string_view text);
