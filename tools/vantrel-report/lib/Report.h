#pragma once
// The report's rows and per-instrument statuses, built from what was read from each capture.
//
// A row per capture file: its path, the serial number (trimmed, as the capture's file name
// carries it; "unknown" without a serial-number reply, as the window names such a file), the
// instrument's clock reading as it wrote it, the host time the file was written (its modification
// time), the run's kind and its outcome. The kind comes from the capture alone, the same way for
// every file:
//   a total error came      -> calibration when the routine then in force was started with "af",
//                              otherwise evaluation (an echoed "ax", or no routine seen)
//   else a pass report came -> pass report ("not evaluated")
//   else                    -> incomplete
// A total error reported and then a pass report keep the total error, which the window went on
// showing. A calibration's total error is the error found before its correction.
// A run's time is the instrument's clock when it reads as "yy/mm/dd,hh:mm:ss[.hh]" (the year as
// Civil.h reads it), otherwise the host time. Rows are sorted by serial number (digit runs by
// value), then by that time, then by the clock text (hundredths), then path.
//
// Only an evaluation gets a limit verdict: its total error in degrees (no unit, "deg",
// "degree(s)" or "°", any case) is "above" when greater than the limit and "within" otherwise.
// With a since date, rows before it are left out, and an instrument with no evaluation left is
// given one more row "no evaluation since <date>" carrying its last earlier evaluation's (else
// its last earlier run's) path, clock and host time.
//
// An instrument's status, from all its runs whatever the since date, at the report's time `now`:
// its latest evaluation and latest calibration; whether the evaluation comes after the
// calibration; its verdict and age in days, counted between calendar dates (an evaluation of
// yesterday at 23:59 is 1 day old at 00:01). It is due when it has no evaluation after its latest
// calibration (none at all included), or, with a due period, when its latest evaluation is older
// than that many days (its age in days greater).
//
// The headline puts every instrument in exactly one group, so that the groups add up to the
// instruments seen: above the limit (its current evaluation, whether or not also due), else due,
// else within the limit, else no verdict (its total error is not in degrees).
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

// Text from the instrument for display: trimmed, Windows-1252 turned into UTF-8, control
// characters (C0, DEL and C1) dropped, so a reply split across lines keeps no line break.
std::string InstrumentText(std::string_view raw);
// A host path as UTF-8: bytes that are not UTF-8, and control characters, become U+FFFD.
std::string PathText(std::string_view path);
// UTF-8 text with each control character (C0, DEL, C1 U+0080 to U+009F, the bidirectional
// controls U+202A to U+202E and U+2066 to U+2069: IsControlChar) replaced by
// `replacement` (or dropped when it is empty); bytes that are not UTF-8 are kept as they are.
std::string ReplaceControls(std::string_view utf8, std::string_view replacement);

enum class RunKind { Evaluation, Calibration, PassReport, Incomplete };
enum class Outcome { TotalError, NotEvaluated, Incomplete, NoneSince };
enum class LimitMark { None, Within, Above };

constexpr double kDefaultLimit = 2.0; // degrees

struct ReportOptions {
    double limit = kDefaultLimit;      // degrees
    std::optional<CivilSeconds> since; // a date, at 00:00
    std::optional<int> dueDays;        // --due
    CivilSeconds now = 0;              // the report's time, local wall clock
};

struct CaptureFile {
    std::string path;
    std::string realPath; // of the file read, links and ".." resolved; empty when unknown
    std::time_t written = 0;
    CaptureRecord record;
};

struct Row {
    std::string path;    // as text, for display
    std::string rawPath; // the bytes of the real path (the path where unknown), for links
    std::string serial;
    std::string clock; // the instrument's own text, cleaned
    CivilSeconds written = 0;
    CivilSeconds when = 0;
    bool whenFromClock = false;
    RunKind kind = RunKind::Incomplete;
    Outcome outcome = Outcome::Incomplete;
    std::string totalError;
    std::optional<TotalErrorValue> value;
    LimitMark limit = LimitMark::None;
};

struct InstrumentStatus {
    std::string serial;
    size_t runs = 0; // runs in the report (since the date, all without one)
    std::optional<Row> lastEvaluation;
    std::optional<Row> lastCalibration;
    std::optional<Row> lastRun;
    bool evaluatedAfterCalibration = false; // also true with no calibration
    std::optional<int64_t> ageDays;         // of the latest evaluation, calendar days
    bool tooOld = false;                    // older than the due period
    bool due = false;
};

enum class HeadlineGroup { Above, Due, Within, NoVerdict };
HeadlineGroup GroupOf(const InstrumentStatus& s);

struct Headline {
    size_t instruments = 0, within = 0, above = 0, due = 0, noVerdict = 0; // a partition
};

struct Report {
    ReportOptions options;
    std::vector<Row> rows;
    std::vector<InstrumentStatus> instruments; // in serial order
    Headline headline;
    size_t files = 0;   // captures read
    size_t skipped = 0; // files and folders named on standard error
};

Row MakeRow(const CaptureFile& file, const ReportOptions& options);
Report BuildReport(const std::vector<CaptureFile>& files, const ReportOptions& options);

// "1.37 degrees", "1.37 degrees before correction" (a calibration), "not evaluated",
// "incomplete", "no evaluation since 2025-03-01".
std::string OutcomeText(const Row& row, const ReportOptions& options);
// "evaluation", "calibration", "pass report", "incomplete".
std::string_view KindText(RunKind kind);
// The status in a word or two: "ok", "above limit", "due", "above limit, due", "no verdict" (the
// latest evaluation's total error is not in degrees).
std::string StatusText(const InstrumentStatus& s);
// Why, in a sentence: "evaluated 2026-11-03, 42 days ago, 1.37 degrees within 2",
// "not evaluated since the calibration of 2026-03-01", "last evaluated 200 days ago, more than
// 180", "never evaluated".
std::string StatusReason(const InstrumentStatus& s, const ReportOptions& options);
// "4 instruments seen: 1 evaluated within the limit of 2 degrees, 1 above it, 2 due for an
// evaluation (none since the latest calibration)."; a group with no instrument is left out
// ("1 instrument seen: 1 above the limit of 2 degrees.", "0 instruments seen.").
std::string HeadlineText(const Report& report);
// "above", "within" or "".
std::string_view LimitText(LimitMark mark);
// The number as written back: "1.37" for 1.37, "2" for 2.0.
std::string NumberText(double value);
