#pragma once
// The report's rows and per-instrument summaries, built from what was read from each capture.
//
// A row per capture file: its path, the serial number (trimmed, as the capture's file name
// carries it; "unknown" without a serial-number reply, as the window names such a file), the
// instrument's clock reading, the host time the file was written (its modification time), and
// the outcome: the total error as the instrument wrote it, "not evaluated" for a pass report,
// or "incomplete" when the file holds neither. A total error reported and then a pass report
// keep the total error, which the window went on showing.
// A run's time is the instrument's clock when it reads as "yy/mm/dd,hh:mm:ss[.hh]", otherwise the
// host time. Rows are sorted by serial number (digit runs by value), then by that time, then path.
//
// With a limit, a total error whose number is in degrees (no unit, "deg", "degree(s)" or "°", any
// case) is "above" when greater than the limit and "within" otherwise; other rows carry no mark.
// With a since date, rows before it are left out, and an instrument with none left is given one
// row "no evaluation since <date>" carrying its last earlier run's path, clock and host time.
//
//   ParseTotalError("1.37 degrees") -> 1.37 "degrees"    ParseTotalError("  -0.5°") -> -0.5 "°"
//   ParseTotalError("n/a")          -> none              ParseTotalError("1.2.3")   -> none
//   SerialLess("9", "10") true     SerialLess("A 2", "A 10") true    SerialLess("b", "B") false

#include "CaptureReader.h"
#include "Civil.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TotalErrorValue {
    double value = 0;
    std::string unit;
    bool degrees = false; // set by MakeRow
};
std::optional<TotalErrorValue> ParseTotalError(std::string_view text);
bool IsDegrees(std::string_view unit);
bool SerialLess(std::string_view a, std::string_view b);

// Text from the instrument for display: trimmed, control characters dropped (a reply split across
// lines keeps no line break), Windows-1252 turned into UTF-8.
std::string InstrumentText(std::string_view raw);
// A host path as UTF-8: bytes that are not UTF-8 become U+FFFD.
std::string PathText(std::string_view path);

enum class Outcome { TotalError, NotEvaluated, Incomplete, NoneSince };
enum class LimitMark { None, Within, Above };

struct ReportOptions {
    std::optional<double> limit;       // degrees
    std::optional<CivilSeconds> since; // a date, at 00:00
};

struct CaptureFile {
    std::string path;
    std::time_t written = 0;
    CaptureRecord record;
};

struct Row {
    std::string path;
    std::string serial;
    std::string clock;
    CivilSeconds written = 0;
    CivilSeconds when = 0;
    Outcome outcome = Outcome::Incomplete;
    std::string totalError;
    std::optional<TotalErrorValue> value;
    LimitMark limit = LimitMark::None;
};

struct InstrumentSummary {
    std::string serial;
    size_t runs = 0; // rows since the date (all rows without one)
    size_t above = 0;
    std::optional<size_t> lastRun;        // index into Report::rows
    std::optional<size_t> lastTotalError; // index into Report::rows
};

struct Report {
    ReportOptions options;
    std::vector<Row> rows;
    std::vector<InstrumentSummary> instruments; // in row order
};

Row MakeRow(const CaptureFile& file, const ReportOptions& options);
Report BuildReport(const std::vector<CaptureFile>& files, const ReportOptions& options);

// "1.37 degrees", "not evaluated", "incomplete", "no evaluation since 2025-03-01".
std::string OutcomeText(const Row& row, const ReportOptions& options);
// "above", "within" or "".
std::string_view LimitText(LimitMark mark);
// The number as written back: "1.37" for 1.37, "2" for 2.0.
std::string NumberText(double value);
