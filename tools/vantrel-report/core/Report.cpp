/*
 * Builds the rows and per-instrument summaries that the report is written from. BuildReport makes
 * a row of each capture, sorts the rows by serial number and time, then walks one instrument's
 * group at a time, leaving out runs before the since date and counting the rest. Numbers, units
 * and clocks are read from the instrument's raw text, and conversion to UTF-8 for display is kept
 * apart from that. Summaries refer to rows by index, so report.rows must not be reordered
 * afterwards.
 */
#include "Report.h"

#include "Cp1252.h"
#include "Strings.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

} // namespace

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
        digits += pos - fracStart;
    }
    if (digits == 0)
        return std::nullopt;
    // A number runs up to a space or a unit, not into more digits or points.
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ','))
        return std::nullopt;
    // from_chars accepts a minus sign but not a plus, so a plus is skipped. s[0] exists because at
    // least one digit was found.
    const size_t numberStart = s[0] == '+' ? 1 : 0;
    TotalErrorValue result;
    const auto [end, ec] = std::from_chars(s.data() + numberStart, s.data() + pos, result.value,
                                           std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + pos)
        return std::nullopt;
    result.unit = Trim(s.substr(pos));
    return result;
}

bool IsDegrees(std::string_view unit) {
    static constexpr std::string_view kNames[] = {"", "DEG", "DEGS", "DEGREE", "DEGREES", "\xB0"};
    std::string upper(unit);
    std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
    return std::find(std::begin(kNames), std::end(kNames), upper) != std::end(kNames);
}

bool SerialLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie]))
                ++ie;
            while (je < b.size() && IsDigit(b[je]))
                ++je;
            // Digit runs are compared as text, so a long one cannot overflow. Without leading
            // zeros the longer run is the larger: "010" against "9" becomes "10" against "9", and
            // 2 digits beat 1.
            std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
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
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b; // equal by value ("07" and "7"): a fixed order all the same
}

std::string InstrumentText(std::string_view raw) {
    std::string kept;
    for (char c : Trim(raw))
        if (static_cast<unsigned char>(c) >= 32 && c != 127)
            kept.push_back(c);
    return Cp1252ToUtf8(kept);
}

std::string PathText(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const size_t length = DecodeUtf8At(path, i).second;
        // A length of zero marks a byte that does not decode. Stepping over that one byte keeps
        // the loop moving and lets valid text after it through.
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(path.substr(i, length));
            i += length;
        }
    }
    return out;
}

Row MakeRow(const CaptureFile& file, const ReportOptions& options) {
    const CaptureRecord& r = file.record;
    Row row;
    row.path = PathText(file.path);
    row.serial = r.serial ? InstrumentText(*r.serial) : "unknown";
    row.written = CivilFromLocal(file.written);
    std::string clock;
    if (r.clock) {
        for (char c : *r.clock)
            if (static_cast<unsigned char>(c) >= 32 && c != 127)
                clock.push_back(c);
        row.clock = Cp1252ToUtf8(clock);
    }
    // Without a clock packet the text is empty, which does not parse, so the host time is taken in
    // that case too.
    row.when = ParseInstrumentClock(clock).value_or(row.written);
    if (r.totalError) {
        row.outcome = Outcome::TotalError;
        row.totalError = InstrumentText(*r.totalError);
        row.value = ParseTotalError(*r.totalError);
        if (row.value) {
            // Must be tested on the raw unit: IsDegrees knows the degree sign as the single byte
            // 0xB0, and InstrumentText below turns it into two bytes.
            row.value->degrees = IsDegrees(row.value->unit);
            if (options.limit && row.value->degrees)
                row.limit =
                    row.value->value > *options.limit ? LimitMark::Above : LimitMark::Within;
            row.value->unit = InstrumentText(row.value->unit);
        }
    } else if (r.passReport) {
        row.outcome = Outcome::NotEvaluated;
    }
    return row;
}

Report BuildReport(const std::vector<CaptureFile>& files, const ReportOptions& options) {
    Report report;
    report.options = options;
    std::vector<Row> all;
    all.reserve(files.size());
    for (const CaptureFile& f : files)
        all.push_back(MakeRow(f, options));
    // SerialLess tells even "07" and "7" apart, so only identical serial numbers tie here. The
    // grouping below needs them to stand next to each other.
    std::sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
        if (SerialLess(a.serial, b.serial))
            return true;
        if (SerialLess(b.serial, a.serial))
            return false;
        // The parsed time has whole seconds. For two runs within one second, the clock text, with
        // its hundredths, decides before the path does.
        return std::tie(a.when, a.clock, a.path) < std::tie(b.when, b.clock, b.path);
    });

    for (size_t i = 0; i < all.size();) {
        size_t end = i;
        while (end < all.size() && all[end].serial == all[i].serial)
            ++end;
        InstrumentSummary summary;
        summary.serial = all[i].serial;
        const Row* lastBefore = nullptr;
        for (size_t k = i; k < end; ++k) {
            if (options.since && all[k].when < *options.since) {
                // The group is in time order, so this ends up at the latest run before the date.
                // The pointer stays valid because `all` no longer changes.
                lastBefore = &all[k];
                continue;
            }
            report.rows.push_back(all[k]);
            const size_t index = report.rows.size() - 1;
            ++summary.runs;
            summary.lastRun = index;
            if (all[k].outcome == Outcome::TotalError)
                summary.lastTotalError = index;
            if (all[k].limit == LimitMark::Above)
                ++summary.above;
        }
        if (summary.runs == 0 && lastBefore) {
            // With a since date of 2025-03-01 and runs in January and February, the February run
            // becomes the placeholder. It is not entered in runs or lastRun, so the summary does
            // not take it for a run.
            Row none = *lastBefore;
            none.outcome = Outcome::NoneSince;
            none.totalError.clear();
            none.value.reset();
            none.limit = LimitMark::None;
            report.rows.push_back(std::move(none));
        }
        report.instruments.push_back(std::move(summary));
        i = end;
    }
    return report;
}

std::string OutcomeText(const Row& row, const ReportOptions& options) {
    switch (row.outcome) {
    case Outcome::TotalError:
        return row.totalError;
    case Outcome::NotEvaluated:
        return "not evaluated";
    case Outcome::Incomplete:
        return "incomplete";
    case Outcome::NoneSince:
        break;
    }
    // BuildReport makes NoneSince rows only when a since date is set, so the date is there for
    // them.
    return "no evaluation since " + (options.since ? FormatDate(*options.since) : std::string());
}

// WriteHtml also uses these words as style class names.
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
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // so 1.37 does not come out with a tail of rounding digits.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}
