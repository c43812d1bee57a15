/*
 * Turns capture records into a report: rows per capture, a status per instrument and headline
 * counts, plus the wording for each. BuildReport makes one row per capture, sorts the rows by
 * serial and time, then walks each run of equal serials. For each one it first derives the status
 * from the full history, then copies the rows from the since date on and adds the instrument to
 * one headline group. The text functions work only on those finished values, so they depend on the
 * pairings set here, such as an age being present whenever there is a latest evaluation.
 */
#include "Report.h"

#include "Ascii.h"
#include "Cp1252.h"
#include "Strings.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

namespace {

// A plain range test: no locale has a part in it, and bytes above 127, negative where char is
// signed, are simply not digits.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Splits a reading into number and unit by scanning the number's extent first and converting it
// afterwards. " +0.45 DEG " is trimmed to "+0.45 DEG", has 1 + 2 digits, and gives 0.45 with unit
// "DEG". The result is empty when there is no digit, when a further point or comma follows
// ("1.2.3", "1,5"), or when the number does not fit a double.
std::optional<TotalErrorValue> ParseTotalError(std::string_view text) {
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        ++pos;
    const size_t intStart = pos;
    while (pos < s.size() && IsDigit(s[pos]))
        ++pos;
    size_t digits = pos - intStart;
    if (pos < s.size() && s[pos] == '.') {
        const size_t fracStart = ++pos;
        while (pos < s.size() && IsDigit(s[pos]))
            ++pos;
        // Digits on both sides of the point count together, so ".5" and "5." pass while a lone "."
        // or "-" does not.
        digits += pos - fracStart;
    }
    if (digits == 0)
        return std::nullopt;
    // A number runs up to a space or a unit, not into more digits or points.
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ','))
        return std::nullopt;
    // from_chars takes a minus but rejects a leading plus, so the plus is stepped over. Reading
    // s[0] is fine here because at least one digit was found.
    const size_t numberStart = s[0] == '+' ? 1 : 0;
    TotalErrorValue result;
    const auto [end, ec] = std::from_chars(s.data() + numberStart, s.data() + pos, result.value,
                                           std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + pos)
        return std::nullopt;
    result.unit = Trim(s.substr(pos));
    return result;
}

// Expects the unit in the instrument's own single-byte encoding, where the degree sign is the one
// byte B0; after conversion to UTF-8 it would be two bytes and no longer match. A missing unit
// counts as degrees, and letter case is ignored.
bool IsDegrees(std::string_view unit) {
    static constexpr std::string_view kNames[] = {"", "DEG", "DEGS", "DEGREE", "DEGREES", "\xB0"};
    std::string upper(unit);
    std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
    return std::find(std::begin(kNames), std::end(kNames), upper) != std::end(kNames);
}

// Compares runs of digits by value and all else byte by byte, so "V9" comes before "V10".
// Different strings never compare as equal, which BuildReport needs: rows of one serial must end
// up next to each other.
bool SerialLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie]))
                ++ie;
            while (je < b.size() && IsDigit(b[je]))
                ++je;
            std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
            // Without leading zeros, the longer run of digits is the larger number, so no
            // conversion is needed and a serial of any length cannot overflow. One digit is kept
            // so that "000" still reads as "0".
            while (da.size() > 1 && da[0] == '0')
                da.remove_prefix(1);
            while (db.size() > 1 && db[0] == '0')
                db.remove_prefix(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // At least one string is used up here, so a serial that is a prefix of the other sorts first.
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b; // equal by value ("07" and "7"): a fixed order all the same
}

// Replaces whole characters, so a control character encoded in two bytes gives one replacement,
// not two. An empty replacement deletes them.
std::string ReplaceControls(std::string_view utf8, std::string_view replacement) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto [c, length] = DecodeUtf8At(utf8, i);
        if (length == 0) { // no character here: the byte stays as it is
            out.push_back(utf8[i++]);
            continue;
        }
        if (IsControlChar(c))
            out.append(replacement);
        else
            out.append(utf8.substr(i, length));
        i += length;
    }
    return out;
}

// Trims, converts to UTF-8 and only then drops control characters, since ReplaceControls decodes
// its input as UTF-8.
std::string InstrumentText(std::string_view raw) {
    return ReplaceControls(Cp1252ToUtf8(Trim(raw)), {});
}

// Makes a path fit to show, not to open. Each byte that starts no valid character becomes the
// replacement character; this pass must come first because ReplaceControls leaves such bytes
// alone. Control characters are then made visible the same way instead of vanishing, as they do in
// InstrumentText.
std::string PathText(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const size_t length = DecodeUtf8At(path, i).second;
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(path.substr(i, length));
            i += length;
        }
    }
    return ReplaceControls(out, "\xEF\xBF\xBD");
}

Row MakeRow(const CaptureFile& file, const ReportOptions& options) {
    const CaptureRecord& r = file.record;
    Row row;
    row.path = PathText(file.path);
    // Keeps the path's bytes unchanged beside the display form, preferring the real path when
    // there is one.
    row.rawPath = file.realPath.empty() ? file.path : file.realPath;
    // Captures without a serial all share this name and are therefore grouped and judged as one
    // instrument.
    row.serial = r.serial ? InstrumentText(*r.serial) : "unknown";
    row.written = CivilFromLocal(file.written);
    std::string clock;
    if (r.clock) {
        // A reading split across lines is joined: its line break is no part of the time.
        for (char c : *r.clock)
            if (static_cast<unsigned char>(c) >= 32 && c != 127)
                clock.push_back(c);
        row.clock = ReplaceControls(Cp1252ToUtf8(clock), {});
    }
    const std::optional<CivilSeconds> fromClock = ParseInstrumentClock(clock);
    row.whenFromClock = fromClock.has_value();
    // The instrument's clock decides the order and the age; the file's time stands in only when
    // the clock is missing or cannot be read.
    row.when = fromClock.value_or(row.written);
    if (r.totalError) {
        row.kind = r.totalErrorRoutine == Routine::Calibration ? RunKind::Calibration
                                                               : RunKind::Evaluation;
        row.outcome = Outcome::TotalError;
        row.totalError = InstrumentText(*r.totalError);
        row.value = ParseTotalError(*r.totalError);
        if (row.value) {
            // Must run before the unit is converted below, as IsDegrees matches the raw degree
            // byte.
            row.value->degrees = IsDegrees(row.value->unit);
            // Only an evaluation in degrees is judged; a calibration's total error dates from
            // before the correction. A value equal to the limit is still within: with a limit of
            // 1, 1.0 is within and 1.1 above.
            if (row.kind == RunKind::Evaluation && row.value->degrees)
                row.limit = row.value->value > options.limit ? LimitMark::Above : LimitMark::Within;
            row.value->unit = InstrumentText(row.value->unit);
        }
    } else if (r.passReport) {
        row.kind = RunKind::PassReport;
        row.outcome = Outcome::NotEvaluated;
    }
    return row;
}

namespace {

// Judges one instrument from its rows in [begin, end), which must be non-empty, of one serial and
// in time order. It sees the runs before the since date too, so that option narrows the listed
// rows but never changes the status.
InstrumentStatus StatusOf(const std::vector<Row>& runs, size_t begin, size_t end,
                          const ReportOptions& options) {
    InstrumentStatus s;
    s.serial = runs[begin].serial;
    // Runs are in time order: the last of a kind is the latest.
    std::optional<size_t> evaluation, calibration;
    for (size_t k = begin; k < end; ++k) {
        if (runs[k].kind == RunKind::Evaluation)
            evaluation = k;
        else if (runs[k].kind == RunKind::Calibration)
            calibration = k;
    }
    if (calibration)
        s.lastCalibration = runs[*calibration];
    s.lastRun = runs[end - 1];
    if (evaluation) {
        const Row& e = runs[*evaluation];
        s.lastEvaluation = e;
        // Row positions stand for time here, so two runs with equal times still have a definite
        // order.
        s.evaluatedAfterCalibration = !calibration || *evaluation > *calibration;
        // Days between the two calendar dates: an evaluation of yesterday evening is a day old
        // this morning, whatever the hours between.
        s.ageDays = CivilDay(options.now) - CivilDay(e.when);
        // Strictly more: with 30 due days, an age of 30 is not too old and 31 is. Without due
        // days, age alone never makes an instrument due.
        s.tooOld = options.dueDays && *s.ageDays > *options.dueDays;
    }
    s.due = !s.evaluatedAfterCalibration || s.tooOld;
    return s;
}

// Every capture's row, by instrument and then in time order.
std::vector<Row> SortedRows(const std::vector<CaptureFile>& files, const ReportOptions& options) {
    std::vector<Row> all;
    all.reserve(files.size());
    for (const CaptureFile& f : files)
        all.push_back(MakeRow(f, options));
    std::sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
        if (SerialLess(a.serial, b.serial))
            return true;
        if (SerialLess(b.serial, a.serial))
            return false;
        // Clock text and path break ties in time, so the order does not hang on how the files were
        // listed.
        return std::tie(a.when, a.clock, a.path) < std::tie(b.when, b.clock, b.path);
    });
    return all;
}

// One instrument's runs from --since on into the report's rows, counted in its status; with
// --since and no evaluation among them, a row saying so, made from its latest evaluation before
// (or its latest run).
void AddRunsSince(const std::vector<Row>& runs, size_t begin, size_t end,
                  const ReportOptions& options, InstrumentStatus& status, Report& report) {
    const Row* lastBefore = nullptr;
    const Row* lastEvaluationBefore = nullptr;
    bool evaluationSince = false;
    for (size_t k = begin; k < end; ++k) {
        if (options.since && runs[k].when < *options.since) {
            lastBefore = &runs[k];
            if (runs[k].kind == RunKind::Evaluation)
                lastEvaluationBefore = &runs[k];
            continue;
        }
        evaluationSince = evaluationSince || runs[k].kind == RunKind::Evaluation;
        report.rows.push_back(runs[k]);
        ++status.runs;
    }
    if (!options.since || evaluationSince || (!lastBefore && status.runs == 0))
        return;
    // The last choice applies when every run is on or after the date but none is an evaluation;
    // the report's last row is then one this call has just added. The copy keeps the serial, time
    // and path of its source, and the added row is not counted in the status's runs.
    Row none = lastEvaluationBefore ? *lastEvaluationBefore
               : lastBefore         ? *lastBefore
                                    : report.rows.back();
    none.kind = RunKind::Incomplete;
    none.outcome = Outcome::NoneSince;
    none.totalError.clear();
    none.value.reset();
    none.limit = LimitMark::None;
    report.rows.push_back(std::move(none));
}

void Count(Headline& h, const InstrumentStatus& status) {
    ++h.instruments;
    switch (GroupOf(status)) {
    case HeadlineGroup::Above:
        ++h.above;
        break;
    case HeadlineGroup::Due:
        ++h.due;
        break;
    case HeadlineGroup::Within:
        ++h.within;
        break;
    case HeadlineGroup::NoVerdict:
        ++h.noVerdict;
        break;
    }
}

} // namespace

// Rows of one serial are adjacent after sorting, so one pass finds each group as [i, end). The
// status is moved into the report last, since AddRunsSince still counts runs in it and Count reads
// it.
Report BuildReport(const std::vector<CaptureFile>& files, const ReportOptions& options) {
    Report report;
    report.options = options;
    report.files = files.size();
    const std::vector<Row> all = SortedRows(files, options);
    for (size_t i = 0; i < all.size();) {
        size_t end = i;
        while (end < all.size() && all[end].serial == all[i].serial)
            ++end;
        InstrumentStatus status = StatusOf(all, i, end, options);
        AddRunsSince(all, i, end, options, status, report);
        Count(report.headline, status);
        report.instruments.push_back(std::move(status));
        i = end;
    }
    return report;
}

std::string OutcomeText(const Row& row, const ReportOptions& options) {
    switch (row.outcome) {
    case Outcome::TotalError:
        return row.kind == RunKind::Calibration ? row.totalError + " before correction"
                                                : row.totalError;
    case Outcome::NotEvaluated:
        return "not evaluated";
    case Outcome::Incomplete:
        return "incomplete";
    case Outcome::NoneSince:
        break;
    }
    // Reached only for the row that AddRunsSince adds, and it adds one only when a since date is
    // set.
    return "no evaluation since " + (options.since ? FormatDate(*options.since) : std::string());
}

std::string_view KindText(RunKind kind) {
    switch (kind) {
    case RunKind::Evaluation:
        return "evaluation";
    case RunKind::Calibration:
        return "calibration";
    case RunKind::PassReport:
        return "pass report";
    case RunKind::Incomplete:
        break;
    }
    return "incomplete";
}

// Puts each instrument in exactly one group, so the headline's counts add up to its instruments.
// Above goes before due: a current evaluation above the limit that is also too old counts as
// above, while StatusText names both.
HeadlineGroup GroupOf(const InstrumentStatus& s) {
    const bool current = s.lastEvaluation && s.evaluatedAfterCalibration;
    if (current && s.lastEvaluation->limit == LimitMark::Above)
        return HeadlineGroup::Above;
    if (s.due)
        return HeadlineGroup::Due;
    // Relies on an instrument without an evaluation being due and so having left above: StatusOf
    // sets evaluatedAfterCalibration only where it found an evaluation.
    return s.lastEvaluation->limit == LimitMark::Within ? HeadlineGroup::Within
                                                        : HeadlineGroup::NoVerdict;
}

std::string StatusText(const InstrumentStatus& s) {
    // A verdict from before the latest calibration no longer says how the compass does.
    const LimitMark mark =
        s.lastEvaluation && s.evaluatedAfterCalibration ? s.lastEvaluation->limit : LimitMark::None;
    // The parts are joined as they apply, so the result can be "above limit, due". "ok" and "no
    // verdict" appear only when neither holds.
    std::string text = mark == LimitMark::Above ? "above limit" : "";
    if (s.due)
        text += text.empty() ? "due" : ", due";
    if (text.empty())
        text = mark == LimitMark::Within ? "ok" : "no verdict";
    return text;
}

namespace {

// A negative age comes from an evaluation dated after the report's day, as a wrongly set clock can
// give: -1 reads "dated 1 day ahead of the report".
std::string Days(int64_t days) {
    if (days < 0)
        return "dated " + std::to_string(-days) + (days == -1 ? " day" : " days") +
               " ahead of the report";
    if (days == 0)
        return "today";
    return std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

} // namespace

std::string StatusReason(const InstrumentStatus& s, const ReportOptions& options) {
    if (!s.lastEvaluation)
        return s.lastCalibration
                   ? "never evaluated; calibrated " + FormatDate(s.lastCalibration->when)
                   : "never evaluated";
    const Row& e = *s.lastEvaluation;
    // StatusOf sets the age together with the latest evaluation, and tooOld only with due days
    // given, so both can be read here without a check.
    std::string text = "evaluated " + FormatDate(e.when) + ", " + Days(*s.ageDays);
    if (s.tooOld)
        text += ", more than " + std::to_string(*options.dueDays) + " days";
    switch (e.limit) {
    case LimitMark::Above:
        text += "; " + e.totalError + " above the limit of " + NumberText(options.limit);
        break;
    case LimitMark::Within:
        text += "; " + e.totalError + " within the limit of " + NumberText(options.limit);
        break;
    case LimitMark::None:
        text += "; total error \"" + e.totalError + "\" is not in degrees";
        break;
    }
    // With an evaluation present, this flag is false only if a later calibration exists, so its
    // date is there to read.
    if (!s.evaluatedAfterCalibration)
        text += "; not evaluated since the calibration of " + FormatDate(s.lastCalibration->when);
    return text;
}

// Names only the groups that have members, for example "3 instruments seen: 2 evaluated within the
// limit of 0.5 degrees, 1 above it." The limit is spelled out once, and "it" needs the within
// group just before. With no instruments the text is "0 instruments seen."
std::string HeadlineText(const Report& report) {
    const Headline& h = report.headline;
    const ReportOptions& o = report.options;
    const std::string limit = "the limit of " + NumberText(o.limit) + " degrees";
    std::vector<std::string> groups;
    if (h.within > 0)
        groups.push_back(std::to_string(h.within) + " evaluated within " + limit);
    if (h.above > 0)
        groups.push_back(std::to_string(h.above) +
                         (h.within > 0 ? " above it" : " above " + limit));
    if (h.noVerdict > 0)
        groups.push_back(std::to_string(h.noVerdict) + " with a total error not in degrees");
    if (h.due > 0)
        groups.push_back(std::to_string(h.due) + " due for an evaluation (" +
                         (o.dueDays ? "none in the last " + std::to_string(*o.dueDays) +
                                          " days, or none since the latest calibration)"
                                    : std::string("none since the latest calibration)")));
    std::string text = std::to_string(h.instruments) +
                       (h.instruments == 1 ? " instrument seen" : " instruments seen");
    for (size_t k = 0; k < groups.size(); ++k)
        text += (k == 0 ? ": " : ", ") + groups[k];
    return text + ".";
}

std::string_view LimitText(LimitMark mark) {
    switch (mark) {
    case LimitMark::Within:
        return "within";
    case LimitMark::Above:
        return "above";
    case LimitMark::None:
        break;
    }
    return "";
}

std::string NumberText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}
