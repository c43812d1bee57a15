// Rows, summaries and the three forms of the report, from records as the reader gives them.
#include "Civil.h"
#include "Options.h"
#include "Output.h"
#include "Report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using testing::HasSubstr;
using testing::Not;

namespace {

// Host times in these tests are read as UTC.
class UtcEnvironment : public testing::Environment {
public:
    // Runs once before the first test. The 1 overwrites a TZ that is already set, and tzset makes
    // the C library read the new value. Tests that turn host times into text, such as
    // DatesAndLocalTime, depend on it.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
// Exists for the call's side effect: registering while globals are initialised puts the
// environment in place before the tests are run. GoogleTest owns the object from then on, so it
// must not be deleted here.
const auto* const kUtc = testing::AddGlobalTestEnvironment(new UtcEnvironment);

// Builds what the reader would hand over, without a file. The defaults describe a finished
// evaluation without a pass report; leaving out a reply is done by passing {} or std::nullopt.
CaptureFile Capture(std::string path, std::optional<std::string> serial,
                    std::optional<std::string> clock, std::optional<std::string> totalError,
                    bool pass = false, Routine routine = Routine::Evaluation,
                    std::time_t written = 1767225600 /* 2026-01-01 */) {
    CaptureFile f;
    f.path = std::move(path);
    f.written = written;
    f.record.serial = std::move(serial);
    f.record.clock = std::move(clock);
    f.record.totalError = std::move(totalError);
    f.record.passReport = pass;
    f.record.routine = routine;
    // Keeps the record consistent: the routine of the total error is set only if there is a total
    // error. An interrupted calibration therefore has routine Calibration but totalErrorRoutine
    // None.
    f.record.totalErrorRoutine = f.record.totalError ? routine : Routine::None;
    return f;
}

// In a calibration the total error is the one before correction, so the tests expect it to be
// shown but never judged against the limit.
CaptureFile Calibration(std::string path, std::string serial, std::string clock,
                        std::string totalError) {
    return Capture(std::move(path), std::move(serial), std::move(clock), std::move(totalError),
                   false, Routine::Calibration);
}

// Sets the limit and the start date and leaves the rest at its defaults: no due period, and a
// report time that prints as 1970-01-01 00:00:00, which the table test relies on.
ReportOptions Limit(double limit, std::optional<CivilSeconds> since = std::nullopt) {
    ReportOptions o;
    o.limit = limit;
    o.since = since;
    return o;
}

TEST(ParseTotalError, Table) {
    struct Row {
        const char* text;
        std::optional<double> value;
        const char* unit;
    };
    // The number must be followed by a real unit or nothing. "1.2.3 degrees" is refused, not read
    // as 1.2 with an odd unit, and so is "1,5 degrees", where stopping at the comma would give 1.
    // "inf" is refused although C's own number parsing takes it.
    const Row rows[] = {
        {"1.37 degrees", 1.37, "degrees"},
        {"  2 deg", 2, "deg"},
        {"0.5", 0.5, ""},
        {"-0.25\xB0", -0.25, "\xB0"},
        {".75 degrees", 0.75, "degrees"},
        {"+3.0 Degrees", 3.0, "Degrees"},
        {"n/a", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"1.2.3 degrees", std::nullopt, ""},
        {"1,5 degrees", std::nullopt, ""},
        {"inf", std::nullopt, ""},
        {"-", std::nullopt, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto parsed = ParseTotalError(r.text);
        ASSERT_EQ(parsed.has_value(), r.value.has_value());
        // A refused text has no value to look at, so the unit given in those rows is not used.
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->value, *r.value);
            EXPECT_EQ(parsed->unit, r.unit);
        }
    }
}

TEST(IsDegrees, Table) {
    // Case does not matter, and \xB0 is the degree sign as a single Windows-1252 byte. The whole
    // unit has to match, so "degrees!" fails. The answer decides whether a total error can be
    // compared with the limit at all.
    for (const char* yes : {"", "deg", "DEGREES", "Degree", "\xB0", "degs"})
        EXPECT_TRUE(IsDegrees(yes)) << yes;
    for (const char* no : {"rad", "%", "degrees!", "mils"})
        EXPECT_FALSE(IsDegrees(no)) << no;
}

TEST(SerialLess, Table) {
    struct Row {
        const char* a;
        const char* b;
        bool less;
    };
    // Runs of digits compare as numbers, so "A 2" comes before "A 10". Serials that are equal in
    // that way still get a fixed order: "007" before "7", "B" before "b". Equal texts give false,
    // as sorting requires. "unknown" falls after numeric serials.
    const Row rows[] = {
        {"9", "10", true},         {"10", "9", false}, {"A 2", "A 10", true},
        {"16253", "16253", false}, {"007", "7", true}, {"7", "007", false},
        {"B", "b", true},          {"b", "B", false},  {"unknown", "16253", false},
        {"12", "12a", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SerialLess(r.a, r.b), r.less) << r.a << " < " << r.b;
}

TEST(Civil, InstrumentClockTable) {
    struct Row {
        const char* text;
        std::optional<std::string> formatted;
    };
    // Two-digit years from 69 mean 19xx and those below mean 20xx, so 68 is 2068 and 69 is 1969.
    // Hundredths are cut, not rounded: 23:59:59.99 stays at :59. They need two digits if present,
    // hence ".4" is refused. 29 February passes in 2000 and fails in 2025.
    const Row rows[] = {
        {"25/03/14,10:20:30.45", "2025-03-14 10:20:30"},
        {"25/03/14,10:20:30", "2025-03-14 10:20:30"},
        {"00/02/29,23:59:59.99", "2000-02-29 23:59:59"},
        {"68/12/31,23:59:59", "2068-12-31 23:59:59"},
        {"69/01/01,00:00:00", "1969-01-01 00:00:00"},
        {"99/12/31,23:59:59", "1999-12-31 23:59:59"},
        {"25/02/29,10:00:00", std::nullopt},
        {"25/13/14,10:20:30", std::nullopt},
        {"25/03/14,24:00:00", std::nullopt},
        {"25/03/14 10:20:30", std::nullopt},
        {"25/03/14,10:20:30.4", std::nullopt},
        {"25/03/14,10:20:30.45 x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto t = ParseInstrumentClock(r.text);
        ASSERT_EQ(t.has_value(), r.formatted.has_value());
        if (t) {
            EXPECT_EQ(FormatCivil(*t), *r.formatted);
        }
    }
}

TEST(Civil, DatesAndLocalTime) {
    EXPECT_EQ(FormatCivil(*ParseDate("2025-03-01")), "2025-03-01 00:00:00");
    EXPECT_EQ(FormatDate(*ParseDate("1999-12-31")), "1999-12-31");
    // Fields need their full width and a real calendar day, and nothing may follow the date.
    for (const char* bad : {"2025-3-1", "2025-02-30", "25-03-01", "2025-03-01T00", "yesterday"})
        EXPECT_FALSE(ParseDate(bad)) << bad;
    // 3661 seconds are one hour, one minute and one second after midnight. The next line is one
    // second before the epoch: the day has to round down, since rounding towards zero would land
    // on 1970-01-01.
    EXPECT_EQ(FormatCivil(CivilFromLocal(1767225600 + 3661)), "2026-01-01 01:01:01");
    EXPECT_EQ(FormatCivil(CivilFromLocal(-1)), "1969-12-31 23:59:59");
}

TEST(InstrumentText, TrimsDropsControlsAndDecodesWindows1252) {
    // Instrument text is taken as Windows-1252 and comes out as UTF-8: the byte B0 becomes C2 B0,
    // and 80, the euro sign, becomes E2 82 AC. Of an escape sequence only the ESC byte is dropped,
    // so "[2J" stays as ordinary characters.
    EXPECT_EQ(InstrumentText("  16253 \r\n"), "16253");
    EXPECT_EQ(InstrumentText(" A\x1b[2J 7 "), "A[2J 7");
    EXPECT_EQ(InstrumentText("1.37\xB0"), "1.37\xC2\xB0");
    EXPECT_EQ(InstrumentText("\x80"), "\xE2\x82\xAC");
    // The literal is split because a hex escape takes as many hex digits as follow; "\x9DB" would
    // be read as one escape.
    EXPECT_EQ(InstrumentText("A\x81\x8D\x8F\x90\x9D"
                             "B"),
              "AB")
        << "the five unassigned Windows-1252 codes are C1 controls";
    // Paths are read as UTF-8, not Windows-1252. The stray FF becomes U+FFFD while the valid pair
    // C3 A9 is kept, so a bad byte stays visible in the name instead of vanishing.
    EXPECT_EQ(PathText("a/\xFF\xC3\xA9.txt"), "a/\xEF\xBF\xBD\xC3\xA9.txt");
    // These three bytes would encode a surrogate, which UTF-8 does not allow, so each of them is
    // replaced by itself. In the next check C2 9B is a valid encoding of one control character and
    // gives a single replacement.
    EXPECT_EQ(PathText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(PathText("a\xC2\x9B"
                       "1m\x1b"
                       "b"),
              "a\xEF\xBF\xBD"
              "1m\xEF\xBF\xBD"
              "b")
        << "C1 (CSI) and C0 controls in a path";
}

TEST(ReplaceControls, Table) {
    struct Row {
        const char* in;
        const char* out;
    };
    // One mark per character, not per byte: C2 80 gives one "?". Besides C0, DEL and C1, the marks
    // that change text direction are replaced, U+202A to U+202E and U+2066 to U+2069, while their
    // neighbours U+2029, U+202F and U+2065 stay. Bytes that form no valid character pass
    // unchanged, so the input need not be valid UTF-8.
    const Row rows[] = {
        {"plain", "plain"},
        {"a\tb\x7f"
         "c",
         "a?b?c"},
        {"\xC2\x80\xC2\x9F", "??"},
        {"\xC2\xA0\xC2\xB0", "\xC2\xA0\xC2\xB0"},
        {"\xC2", "\xC2"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xC2"
         "A",
         "\xC2"
         "A"},
        {"\xFF\xC2\x85", "\xFF?"},
        {"\xE0\x80\x85\x01", "\xE0\x80\x85?"},
        {"16\xE2\x80\xAE"
         "253\xE2\x81\xA6",
         "16?253?"},
        {"\xE2\x80\xAA\xE2\x81\xA9 kept: \xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5",
         "?? kept: \xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ReplaceControls(r.in, "?"), r.out) << r.in;
    // Terminal output marks a control with "?", where PathText uses U+FFFD.
    EXPECT_EQ(TerminalText("x\xC2\x9B"
                           "2J"),
              "x?2J");
}

TEST(MakeRow, KindsOutcomesAndLimitMarks) {
    struct Row {
        const char* name;
        CaptureFile file;
        RunKind kind;
        std::string outcome;
        LimitMark mark;
    };
    // The limit itself is still within: 1.5 passes and 1.51 does not. A total error decides the
    // kind even when a pass report is present too, and counts as an evaluation unless its routine
    // is a calibration. With neither, the run is incomplete, whatever routine had started.
    const Row rows[] = {
        {"evaluation within", Capture("a", " 7 ", "25/03/14,10:20:30", "1.37 degrees"),
         RunKind::Evaluation, "1.37 degrees", LimitMark::Within},
        {"equal to the limit is within", Capture("a", "7", {}, "1.5 deg"), RunKind::Evaluation,
         "1.5 deg", LimitMark::Within},
        {"evaluation above", Capture("a", "7", {}, "1.51 degrees"), RunKind::Evaluation,
         "1.51 degrees", LimitMark::Above},
        {"a total error with no routine seen is an evaluation",
         Capture("a", "7", {}, "1.51 degrees", false, Routine::None), RunKind::Evaluation,
         "1.51 degrees", LimitMark::Above},
        {"calibration: before correction, no verdict",
         Calibration("a", "7", "25/03/14,10:20:30", "2.5 degrees"), RunKind::Calibration,
         "2.5 degrees before correction", LimitMark::None},
        {"another unit is not compared", Capture("a", "7", {}, "3 mils"), RunKind::Evaluation,
         "3 mils", LimitMark::None},
        {"no number", Capture("a", "7", {}, "n/a"), RunKind::Evaluation, "n/a", LimitMark::None},
        {"pass report", Capture("a", "7", {}, {}, true), RunKind::PassReport, "not evaluated",
         LimitMark::None},
        {"total error and pass report keep the total error",
         Capture("a", "7", {}, "2.5 degrees", true), RunKind::Evaluation, "2.5 degrees",
         LimitMark::Above},
        {"neither: an interrupted run", Capture("a", "7", "x", {}), RunKind::Incomplete,
         "incomplete", LimitMark::None},
        {"an interrupted calibration", Capture("a", "7", "x", {}, false, Routine::Calibration),
         RunKind::Incomplete, "incomplete", LimitMark::None},
    };
    const ReportOptions options = Limit(1.5);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The leading :: reaches the program's Row, which the test's own struct of that name hides
        // here.
        const ::Row row = MakeRow(r.file, options);
        EXPECT_EQ(row.kind, r.kind);
        EXPECT_EQ(OutcomeText(row, options), r.outcome);
        EXPECT_EQ(row.limit, r.mark);
    }
    // rows[2] has 1.51 degrees, above the limit of 1.5 used in the loop. With untouched options
    // the same file is within, so the default limit must be higher than that.
    EXPECT_EQ(MakeRow(rows[2].file, {}).limit, LimitMark::Within)
        << "the default limit is " << kDefaultLimit << " degrees";
}

TEST(MakeRow, SerialClockAndTimes) {
    // Only the outer blanks of the serial go; the inner space, slash and backslash stay. The line
    // break inside the clock reply is removed before it is parsed, and its hundredths survive in
    // the text though not in "when".
    const ::Row a = MakeRow(Capture("p", "  A 7/x\\y  ", "25/03/14,\r\n10:20:30.45", "1"), {});
    EXPECT_EQ(a.serial, "A 7/x\\y");
    EXPECT_EQ(a.clock, "25/03/14,10:20:30.45") << "a reply split across lines reads whole";
    EXPECT_EQ(FormatCivil(a.when), "2025-03-14 10:20:30");
    EXPECT_TRUE(a.whenFromClock);
    EXPECT_EQ(FormatCivil(a.written), "2026-01-01 00:00:00");

    // With no readable clock, "when" falls back to the time the file was written, and
    // whenFromClock lets callers tell the two apart.
    const ::Row b = MakeRow(Capture("p", std::nullopt, "garbled", {}), {});
    EXPECT_EQ(b.serial, "unknown") << "as the window names a file without a serial number";
    EXPECT_EQ(b.when, b.written) << "a clock that reads as no date leaves the host time";
    EXPECT_FALSE(b.whenFromClock);
}

TEST(BuildReport, SortedBySerialThenClock) {
    // b and d share the same second, so "when" cannot separate them; the hundredths must, .10
    // before .90. They are passed in the opposite order, so a sort that merely kept ties in place
    // would fail.
    const Report r = BuildReport(
        {Capture("c", "10", "25/03/14,10:00:00", "1"), Capture("a", "9", "25/03/15,10:00:00", "1"),
         Capture("b", "9", "25/03/14,10:00:00.90", "1"),
         Capture("d", "9", "25/03/14,10:00:00.10", "1"), Capture("e", {}, {}, {}),
         Capture("f", "9", "99/03/14,10:00:00", "1")},
        {});
    std::vector<std::string> order;
    for (const ::Row& row : r.rows)
        order.push_back(row.path);
    EXPECT_EQ(order, (std::vector<std::string>{"f", "d", "b", "a", "c", "e"}))
        << "year 99 is 1999, before 2025";
    // Serials 9 and 10 and the file without one, e, which forms an instrument of its own and sorts
    // last.
    ASSERT_EQ(r.instruments.size(), 3u);
    EXPECT_EQ(r.instruments[0].serial, "9");
    EXPECT_EQ(r.instruments[0].runs, 4u);
    EXPECT_EQ(r.instruments[0].lastEvaluation->path, "a");
}

TEST(BuildReport, SinceLeavesOutEarlierRunsAndListsInstrumentsWithoutAnEvaluation) {
    const ReportOptions options = Limit(1.0, ParseDate("2025-03-01"));
    // Around the start date, 23:59:59 of the day before is out and 00:00:00 of the day itself is
    // in. Instrument 2 has no runs since then: gone-1 is its latest evaluation, and the later
    // gone-3 is a pass report, which does not count as one.
    const Report r = BuildReport({Capture("old", "1", "25/02/28,23:59:59", "0.5"),
                                  Capture("new", "1", "25/03/01,00:00:00", "1.2"),
                                  Capture("pass", "1", "25/03/02,00:00:00", {}, true),
                                  Capture("gone-1", "2", "25/01/10,08:00:00", "0.4"),
                                  Capture("gone-2", "2", "24/12/10,08:00:00", "0.3"),
                                  Capture("gone-3", "2", "25/01/11,08:00:00", {}, true),
                                  Calibration("cal", "3", "25/03/05,08:00:00", "3 degrees")},
                                 options);
    std::vector<std::string> paths, outcomes;
    for (const ::Row& row : r.rows) {
        paths.push_back(row.path);
        outcomes.push_back(OutcomeText(row, options));
    }
    // "cal" appears twice: once as a run since the date, and once as the row saying that
    // instrument 3 has no evaluation since.
    EXPECT_EQ(paths, (std::vector<std::string>{"new", "pass", "gone-1", "cal", "cal"}))
        << "the last earlier evaluation stands for an instrument with none since";
    EXPECT_EQ(outcomes[2], "no evaluation since 2025-03-01");
    EXPECT_EQ(outcomes[3], "3 degrees before correction");
    EXPECT_EQ(outcomes[4], "no evaluation since 2025-03-01")
        << "a calibration since the date is no evaluation";
    // A row for a missing evaluation has no verdict, although the 0.4 of gone-1 would be within
    // the limit of 1.0.
    EXPECT_EQ(r.rows[2].limit, LimitMark::None);

    ASSERT_EQ(r.instruments.size(), 3u);
    // "runs" counts from the start date, while lastEvaluation looks at all runs. That is why
    // instrument 2 has 0 runs below and still has an evaluation to show.
    EXPECT_EQ(r.instruments[0].runs, 2u);
    EXPECT_EQ(r.instruments[0].lastEvaluation->path, "new") << "status from every run";
    EXPECT_EQ(r.instruments[1].runs, 0u);
    EXPECT_EQ(r.instruments[1].lastEvaluation->path, "gone-1");
}

// Three instruments over two years, as in the fixtures: the report's time is 2026-12-15 12:00.
struct StatusCase {
    const char* name;
    // One case uses one serial number throughout, since the test expects exactly one instrument.
    std::vector<CaptureFile> files;
    // Left empty, there is no due period and age alone never makes an instrument due.
    std::optional<int> due;
    std::string status;
    std::string reason;
};

TEST(Status, Table) {
    // Fixed so that the ages in the expected texts stay true on any day the tests run.
    const CivilSeconds now = CivilFromFields(2026, 12, 15, 12, 0, 0);
    // Ages count calendar days, not spans of 24 hours. 26/06/18 at 00:00:01 is 180 days old and
    // 26/06/17 at 23:59:59 is 181, though they lie two seconds apart. Being due takes more than
    // the period, so 180 of 180 is still ok.
    const StatusCase cases[] = {
        {"evaluated after calibration, within, recent",
         {Calibration("c", "1", "26/12/01,09:00:00", "3.1 degrees"),
          Capture("e", "1", "26/12/01,10:00:00", "0.8 degrees")},
         180,
         "ok",
         "evaluated 2026-12-01, 14 days ago; 0.8 degrees within the limit of 2"},
        {"calibrated after the latest evaluation",
         {Capture("e", "1", "26/11/01,10:00:00", "0.8 degrees"),
          Calibration("c", "1", "26/12/01,09:00:00", "3.1 degrees")},
         std::nullopt,
         "due",
         "evaluated 2026-11-01, 44 days ago; 0.8 degrees within the limit of 2; not evaluated "
         "since the calibration of 2026-12-01"},
        {"a stale verdict above the limit does not count once calibrated",
         {Capture("e", "1", "26/11/01,10:00:00", "2.8 degrees"),
          Calibration("c", "1", "26/12/01,09:00:00", "3.1 degrees")},
         std::nullopt,
         "due",
         "evaluated 2026-11-01, 44 days ago; 2.8 degrees above the limit of 2; not evaluated "
         "since the calibration of 2026-12-01"},
        {"never evaluated",
         {Capture("p", "1", "26/12/01,10:00:00", {}, true)},
         180,
         "due",
         "never evaluated"},
        {"only calibrated",
         {Calibration("c", "1", "26/12/01,09:00:00", "3.1 degrees")},
         180,
         "due",
         "never evaluated; calibrated 2026-12-01"},
        {"exactly the due period old is not due",
         {Capture("e", "1", "26/06/18,12:00:00", "0.8 degrees")},
         180,
         "ok",
         "evaluated 2026-06-18, 180 days ago; 0.8 degrees within the limit of 2"},
        {"the same calendar day earlier in the hour is not yet due",
         {Capture("e", "1", "26/06/18,00:00:01", "0.8 degrees")},
         180,
         "ok",
         "evaluated 2026-06-18, 180 days ago; 0.8 degrees within the limit of 2"},
        {"a calendar day more is due",
         {Capture("e", "1", "26/06/17,23:59:59", "0.8 degrees")},
         180,
         "due",
         "evaluated 2026-06-17, 181 days ago, more than 180 days; 0.8 degrees within the limit "
         "of 2"},
        {"an evaluation of yesterday evening is a day old, not today's",
         {Capture("e", "1", "26/12/14,23:00:00", "0.8 degrees")},
         180,
         "ok",
         "evaluated 2026-12-14, 1 day ago; 0.8 degrees within the limit of 2"},
        {"an evaluation of this morning is today's",
         {Capture("e", "1", "26/12/15,00:00:00", "0.8 degrees")},
         180,
         "ok",
         "evaluated 2026-12-15, today; 0.8 degrees within the limit of 2"},
        {"without a due period age alone is not due",
         {Capture("e", "1", "24/12/20,10:00:00", "0.8 degrees")},
         std::nullopt,
         "ok",
         "evaluated 2024-12-20, 725 days ago; 0.8 degrees within the limit of 2"},
        {"above the limit and due",
         {Capture("e", "1", "25/12/20,10:00:00", "2.4 degrees")},
         180,
         "above limit, due",
         "evaluated 2025-12-20, 360 days ago, more than 180 days; 2.4 degrees above the limit "
         "of 2"},
        {"a total error not in degrees has no verdict",
         {Capture("e", "1", "26/12/14,10:00:00", "3 mils")},
         180,
         "no verdict",
         "evaluated 2026-12-14, 1 day ago; total error \"3 mils\" is not in degrees"},
        {"a clock ahead of the report",
         {Capture("e", "1", "27/01/14,10:00:00", "1 degrees")},
         180,
         "ok",
         "evaluated 2027-01-14, dated 30 days ahead of the report; 1 degrees within "
         "the limit of 2"},
        {"a clock of 1999 is old",
         {Capture("e", "1", "99/12/31,10:00:00", "1 degrees")},
         180,
         "due",
         "evaluated 1999-12-31, 9846 days ago, more than 180 days; 1 degrees within the "
         "limit of 2"},
    };
    // A calibration after the latest evaluation cancels its verdict: 2.8 degrees then gives "due"
    // alone, though the reason still tells the old result. Without such a calibration, an old
    // result above the limit gives both, "above limit, due".
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit stays at its default, which the expected reasons print as 2.
        ReportOptions o;
        o.dueDays = c.due;
        o.now = now;
        const Report r = BuildReport(c.files, o);
        ASSERT_EQ(r.instruments.size(), 1u);
        EXPECT_EQ(StatusText(r.instruments[0]), c.status);
        EXPECT_EQ(StatusReason(r.instruments[0], o), c.reason);
    }
}

TEST(Headline, EveryInstrumentInExactlyOneGroup) {
    struct Case {
        const char* name;
        std::vector<CaptureFile> files;
        std::optional<int> due;
        std::string text;
    };
    // Groups are chosen in order. An evaluation older than the calibration is due; otherwise a
    // result above the limit counts as above even when it is too old; then age is looked at. In
    // the second case instrument 2 is above and 3 and 4 are due, so 1 + 1 + 2 = 4.
    const Case cases[] = {
        {"an evaluation older than the calibration counts as due, not as a verdict",
         {Capture("a", "1", "26/12/01,10:00:00", "0.8 degrees"),
          Capture("b", "2", "26/12/01,10:00:00", "0.9 degrees"),
          Capture("c", "3", "26/12/01,10:00:00", "1.1 degrees"),
          Capture("d", "4", "26/12/01,10:00:00", "2.8 degrees"),
          Capture("e", "5", "26/11/01,10:00:00", "0.8 degrees"),
          Calibration("f", "5", "26/12/01,10:00:00", "3 degrees")},
         std::nullopt,
         "5 instruments seen: 3 evaluated within the limit of 2 degrees, 1 above it, 1 due for "
         "an evaluation (none since the latest calibration)."},
        {"above the limit and too old counts once, above",
         {Capture("a", "1", "26/12/01,10:00:00", "0.8 degrees"),
          Capture("b", "2", "25/01/01,10:00:00", "2.8 degrees"),
          Capture("c", "3", "25/01/01,10:00:00", "0.8 degrees"),
          Calibration("d", "4", "26/12/01,10:00:00", "3 degrees")},
         180,
         "4 instruments seen: 1 evaluated within the limit of 2 degrees, 1 above it, 2 due for an "
         "evaluation (none in the last 180 days, or none since the latest calibration)."},
        {"one instrument within: no empty groups",
         {Capture("a", "1", "26/12/01,10:00:00", "0.8 degrees")},
         std::nullopt,
         "1 instrument seen: 1 evaluated within the limit of 2 degrees."},
        {"above alone names the limit",
         {Capture("a", "1", "26/12/01,10:00:00", "2.5 degrees")},
         std::nullopt,
         "1 instrument seen: 1 above the limit of 2 degrees."},
        {"a total error not in degrees has a group of its own",
         {Capture("a", "1", "26/12/01,10:00:00", "0.8 degrees"),
          Capture("b", "2", "26/12/01,10:00:00", "3 mils")},
         std::nullopt,
         "2 instruments seen: 1 evaluated within the limit of 2 degrees, 1 with a total error not "
         "in degrees."},
        {"nothing seen", {}, std::nullopt, "0 instruments seen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportOptions o;
        o.dueDays = c.due;
        o.now = CivilFromFields(2026, 12, 15, 12, 0, 0);
        const Report r = BuildReport(c.files, o);
        const Headline& h = r.headline;
        // Guards the rule behind the sentence: an instrument left out, or counted in two groups,
        // would break this sum.
        EXPECT_EQ(h.within + h.above + h.due + h.noVerdict, h.instruments);
        EXPECT_EQ(h.instruments, r.instruments.size());
        // Groups with no members are not mentioned. The limit is named by the first group that
        // needs it, so "above it" becomes "above the limit of 2 degrees" when nothing is within.
        EXPECT_EQ(HeadlineText(r), c.text);
    }
}

// The second serial holds a quote, angle brackets and an ampersand, to try the quoting of CSV,
// HTML and the chart script. Vantrel.4 is a calibration one hour before the evaluation in
// Vantrel.1, so that verdict stands. The second instrument's latest run is a pass report without a
// total error.
const std::vector<CaptureFile> kTwoInstruments = {
    Capture("runs/Vantrel.1.txt", "16253", "25/03/14,10:20:30.50", "1.37 degrees"),
    Capture("runs/Vantrel.2.txt", "A\"7<b>&", "25/03/15,10:20:30.50", "2.10 degrees"),
    Capture("runs/Vantrel.3.txt", "A\"7<b>&", "25/04/15,10:20:30.50", {}, true),
    Calibration("runs/Vantrel.4.txt", "16253", "25/03/14,09:20:30.50", "3.5 degrees"),
};

TEST(WriteCsv, QuotedFieldsCrlfHeaderIsoDatesAndTheInstrumentsClock) {
    std::ostringstream out;
    // The false asks for a line per run; true, further below, gives a line per instrument.
    WriteCsv(out, BuildReport(kTwoInstruments, Limit(1.5)), false);
    // The calibration from the last file leads, since lines follow serial and time and not input
    // order. The number column is rewritten from the parsed value, 2.10 becoming 2.1, while the
    // outcome keeps the instrument's text. A calibration shows its number but leaves the limit
    // column empty.
    EXPECT_EQ(out.str(),
              "\"serial\",\"date\",\"kind\",\"outcome\",\"total error\",\"unit\",\"limit\","
              "\"instrument clock\",\"written\",\"path\"\r\n"
              "\"16253\",\"2025-03-14 09:20:30\",\"calibration\",\"3.5 degrees before "
              "correction\",\"3.5\",\"degrees\",\"\",\"25/03/14,09:20:30.50\",\"2026-01-01 "
              "00:00:00\",\"runs/Vantrel.4.txt\"\r\n"
              "\"16253\",\"2025-03-14 10:20:30\",\"evaluation\",\"1.37 degrees\",\"1.37\","
              "\"degrees\",\"within\",\"25/03/14,10:20:30.50\",\"2026-01-01 00:00:00\","
              "\"runs/Vantrel.1.txt\"\r\n"
              "\"A\"\"7<b>&\",\"2025-03-15 10:20:30\",\"evaluation\",\"2.10 degrees\",\"2.1\","
              "\"degrees\",\"above\",\"25/03/15,10:20:30.50\",\"2026-01-01 00:00:00\","
              "\"runs/Vantrel.2.txt\"\r\n"
              "\"A\"\"7<b>&\",\"2025-04-15 10:20:30\",\"pass report\",\"not evaluated\",\"\","
              "\"\",\"\",\"25/04/15,10:20:30.50\",\"2026-01-01 00:00:00\","
              "\"runs/Vantrel.3.txt\"\r\n");
}

TEST(WriteCsv, FormulaCellsNeutralised) {
    struct Row {
        const char* serial;
        const char* cell;
    };
    // Spreadsheets take a cell starting with =, +, - or @ as a formula; an apostrophe in front
    // makes it text. The first character decides, so "A=1" stays as it is. The apostrophe goes
    // inside the CSV quotes, and inner quotes are still doubled.
    const Row rows[] = {
        {"=HYPERLINK(\"http://x\",\"click\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"click\"\")\""},
        {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
        {"16253", "\"16253\""},
        {"A=1", "\"A=1\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.serial);
        std::ostringstream out;
        // The path and the total error start with such characters too. The outcome text gets its
        // apostrophe, but the parsed -0.5 is a plain number and must stay usable as one.
        WriteCsv(out, BuildReport({Capture("=p", r.serial, {}, "-0.5 degrees")}, {}), false);
        const std::string csv = out.str();
        // Skips the header line and compares one character more than the cell, the comma, so a
        // longer cell with the same start does not pass.
        EXPECT_EQ(csv.substr(csv.find("\r\n") + 2, std::string(r.cell).size() + 1),
                  std::string(r.cell) + ",");
        EXPECT_THAT(csv, HasSubstr(",\"'-0.5 degrees\",\"-0.5\","))
            << "text apart, the number stays";
        EXPECT_THAT(csv, HasSubstr(",\"'=p\"\r\n"));
    }
}

TEST(WriteCsv, LatestOneRowPerInstrumentWithStatusAndReason) {
    ReportOptions o = Limit(1.5);
    // Far longer than the ages of 48 and 47 days, so the statuses here come from the limit alone.
    o.dueDays = 180;
    o.now = CivilFromFields(2025, 5, 1, 0, 0, 0);
    std::ostringstream out;
    WriteCsv(out, BuildReport(kTwoInstruments, o), true);
    std::istringstream lines(out.str());
    std::string header, first, second, extra;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    // A further line would mean that runs, and not instruments, had been written.
    EXPECT_FALSE(std::getline(lines, extra));
    // getline cuts at the newline and leaves the carriage return, hence the \r in the expected
    // text.
    EXPECT_EQ(header, "\"serial\",\"status\",\"evaluated\",\"age (days)\",\"total error\","
                      "\"limit\",\"calibrated\",\"before correction\",\"reason\",\"path\"\r");
    // 2025-03-14 to 2025-05-01 is 48 calendar days, though 47 days and 14 hours passed.
    EXPECT_EQ(first, "\"16253\",\"ok\",\"2025-03-14 10:20:30\",\"48\",\"1.37 degrees\","
                     "\"within\",\"2025-03-14 09:20:30\",\"3.5 degrees\",\"evaluated "
                     "2025-03-14, 48 days ago; 1.37 degrees within the limit of 1.5\","
                     "\"runs/Vantrel.1.txt\"\r");
    // Judged by its evaluation of 2.10 degrees, although a pass report of a later date exists.
    EXPECT_THAT(second, HasSubstr("\"above limit\",\"2025-03-15 10:20:30\",\"47\""));
}

TEST(WriteTable, HeadlineThenAlignedColumnsWithNoEscape) {
    std::ostringstream out;
    std::vector<CaptureFile> files = kTwoInstruments;
    // A third instrument with an interrupted run. Its path holds an ESC and a C1 control. Its
    // serial is a degree sign, two bytes in UTF-8 but one column wide, which would shift the path
    // if widths were counted in bytes.
    files.push_back(Capture("runs/\x1b[31m\xC2\x9B"
                            "2J.txt",
                            "\xB0", {}, {}));
    WriteTable(out, BuildReport(files, Limit(1.5)), false);
    const std::string w = out.str();
    EXPECT_THAT(w, HasSubstr("3 instruments seen: 1 evaluated within the limit of 1.5 degrees, 1 "
                             "above it, 1 due"));
    EXPECT_THAT(w, HasSubstr("Report made 1970-01-01 00:00:00 from 5 capture files."));
    EXPECT_THAT(w, HasSubstr("runs/\xEF\xBF\xBD[31m\xEF\xBF\xBD"
                             "2J.txt"))
        << "no terminal escape, C0 or C1, gets through";
    // Every line's path starts in the same column, counted in characters.
    std::istringstream lines(w.substr(w.find("\n\n") + 2));
    std::string line;
    std::vector<size_t> starts;
    while (std::getline(lines, line)) {
        // The column header has no path in it, so its PATH title is measured instead.
        const size_t at =
            line.find("runs/") == std::string::npos ? line.find("PATH") : line.find("runs/");
        size_t chars = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts characters. The
        // degree sign, C2 B0, counts as one.
        for (size_t i = 0; i < at; ++i)
            chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        starts.push_back(chars);
    }
    // The column header and one line for each of the five files.
    ASSERT_EQ(starts.size(), 6u);
    for (size_t s : starts)
        EXPECT_EQ(s, starts[0]);

    std::ostringstream latest;
    WriteTable(latest, BuildReport(files, Limit(1.5)), true);
    EXPECT_THAT(latest.str(), testing::ContainsRegex("SERIAL +STATUS +EVALUATED +AGE +RESULT"));
    EXPECT_THAT(latest.str(), HasSubstr("due")) << "the instrument with only an interrupted run";
    EXPECT_THAT(latest.str(), HasSubstr("runs/\xEF\xBF\xBD")) << "named by its latest run";
    const std::string l = latest.str();
    // Three lines up to and including the blank one, the column header, and one line for each of
    // the three instruments.
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 3 + 1 + 3);
}

TEST(WriteHtml, EscapedSelfContainedLinkedAndMarked) {
    std::ostringstream out;
    ReportOptions o = Limit(1.5);
    // With 30 days both evaluations, 48 and 47 days old, are too old. The second is also above the
    // limit, which gives an instrument with both marks.
    o.dueDays = 30;
    o.now = CivilFromFields(2025, 5, 1, 0, 0, 0);
    const Report report = BuildReport(kTwoInstruments, o);
    // The last pair is the folder of the page and the folder that relative paths start from.
    // runs/Vantrel.1.txt means /data/runs/Vantrel.1.txt, and seen from /data/out that is
    // ../runs/Vantrel.1.txt, the link expected below.
    WriteHtml(out, report, {{"16253", "<svg id=\"c\"></svg>", ""}}, "", {"/data/out", "/data"});
    const std::string html = out.str();
    EXPECT_THAT(html, HasSubstr("A&quot;7&lt;b&gt;&amp;"));
    // Escaping has to hold wherever the serial is printed, so one raw tag anywhere on the page
    // fails the test.
    EXPECT_THAT(html, Not(HasSubstr("<b>")));
    EXPECT_THAT(html, HasSubstr("Content-Security-Policy"));
    // The page must load nothing from elsewhere, so no web address may appear in it, not even
    // within a chart.
    EXPECT_THAT(html, Not(HasSubstr("http://")));
    EXPECT_THAT(html, Not(HasSubstr("https://")));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    EXPECT_THAT(html, HasSubstr("@media print"));
    // No group for "within" here: the first instrument's 1.37 degrees is within 1.5 but too old,
    // so it counts as due.
    EXPECT_THAT(html, HasSubstr("<p class=\"headline\" id=\"headline\">2 instruments seen: 1 "
                                "above the limit of 1.5 degrees, 1 due for an evaluation"));
    EXPECT_THAT(html, HasSubstr("Report made 2025-05-01 00:00:00 from 4 capture files."));
    EXPECT_THAT(html, HasSubstr("<figcaption title=\"16253\">16253</figcaption>\n<svg id=\"c\">"));
    EXPECT_THAT(html, HasSubstr("<a href=\"../runs/Vantrel.1.txt\">runs/Vantrel.1.txt</a></div>"));
    EXPECT_THAT(html, HasSubstr("<tr class=\"above\">"));
    EXPECT_THAT(html, HasSubstr("<tr class=\"due\">"));
    EXPECT_THAT(html, HasSubstr("<tr class=\"above due\">"));
    EXPECT_THAT(html, HasSubstr("<td class=\"within\">within</td>"));
    EXPECT_THAT(html, HasSubstr("<td class=\"status-due\">due</td>"));

    std::ostringstream none;
    // With no charts handed over, the text given as the note explains the gap on the page.
    WriteHtml(none, report, {}, "No chart: gnuplot is not installed.", {"/", "/"});
    EXPECT_THAT(none.str(), HasSubstr("<p class=\"note\" id=\"chart-note\">No chart: gnuplot"));
}

TEST(LinkTo, RelativeAndPercentEncoded) {
    EXPECT_EQ(LinkTo("/a/out", "/a/runs/V 1.txt"), "../runs/V%201.txt");
    // "." and "x/.." are resolved from the text of the path; no such folder has to exist.
    EXPECT_EQ(LinkTo("/a", "/a/runs/./x/../Vantrel.1.txt"), "runs/Vantrel.1.txt");
    // Encoding works byte by byte, so even FF, which is no valid UTF-8, becomes %FF and the link
    // still names the file on disk. An unencoded # or ? would end the path part of the link.
    EXPECT_EQ(LinkTo("/a", "/a/b#c?d%e\"f<g\xC3\xA9\xFF.txt"),
              "b%23c%3Fd%25e%22f%3Cg%C3%A9%FF.txt");
    // A relative link that starts with "c:" would be taken as a URL of scheme "c", so the colon is
    // encoded.
    EXPECT_EQ(LinkTo("/a", "/a/c:evil"), "c%3Aevil") << "no scheme of its own";
}

TEST(Ellipsize, CutsByCharacters) {
    EXPECT_EQ(Ellipsize("16253", 40), "16253");
    // The ellipsis counts towards the limit: 4 leaves three letters and the mark. In the next line
    // the limit 2 keeps one two-byte letter whole, where counting bytes would give another result.
    EXPECT_EQ(Ellipsize("abcdef", 4), "abc\xE2\x80\xA6");
    EXPECT_EQ(Ellipsize("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xE2\x80\xA6");
}

TEST(ChartScript, AChartPerInstrumentWithNoTextFromTheCaptures) {
    const Report report = BuildReport(kTwoInstruments, Limit(1.5));
    const std::string s = ChartScript(report);
    // The script does not name the instruments, so this list ties them to their charts: its first
    // serial belongs to chart-1.svg, its second to chart-2.svg.
    EXPECT_EQ(ChartedSerials(report), (std::vector<std::string>{"16253", "A\"7<b>&"}));
    EXPECT_THAT(s, HasSubstr("set output \"chart-1.svg\"\nplot $e1 using 1:2"));
    EXPECT_THAT(s, HasSubstr("$c1 using 1:2 with points"));
    EXPECT_THAT(s, HasSubstr("set output \"chart-2.svg\"\nplot $e2 using 1:2"));
    // Evaluations go into $e and calibrations into $c, numbered by instrument. The second
    // instrument was not calibrated, so its block must be neither defined nor plotted; gnuplot
    // would stop at an undefined one.
    EXPECT_THAT(s, Not(HasSubstr("$c2")));
    EXPECT_THAT(s, HasSubstr("1.5 with lines"));
    EXPECT_THAT(s, HasSubstr("title \"limit 1.5 degrees\""));
    EXPECT_THAT(s, HasSubstr("set key outside below"));
    // gnuplot runs the script as commands, and the quote in A"7 would end a string there. Numbers
    // and fixed words are all it needs.
    EXPECT_THAT(s, Not(HasSubstr("16253")));
    EXPECT_THAT(s, Not(HasSubstr("A\"7")));
    EXPECT_EQ(ChartScript(BuildReport({Capture("x", "1", {}, "n/a")}, {})), "")
        << "nothing to chart";
}

TEST(InlineSvg, KeepsTheSvgElementWithItsIdsMadeUnique) {
    // Both the XML line before the element and the line break after it are cut, as neither belongs
    // inside an HTML page.
    EXPECT_EQ(InlineSvg("<?xml version=\"1.0\"?>\n<svg a='1'>\n<g/></svg>\n", "c1-"),
              "<svg a='1'>\n<g/></svg>");
    // Several charts share one page, and gnuplot uses ids such as gpPt1 again in each of them. The
    // prefix has to go on the id and on all forms that refer to it, href, xlink:href and
    // url(#...), in either kind of quotes; a missed one would point to nothing or to another
    // chart.
    EXPECT_EQ(InlineSvg("<svg id=\"x\"><use xlink:href='#gpPt1'/><g clip-path=\"url(#cl)\"/>"
                        "<use href=\"#y\"/></svg>",
                        "c2-"),
              "<svg id=\"c2-x\"><use xlink:href='#c2-gpPt1'/><g clip-path=\"url(#c2-cl)\"/>"
              "<use href=\"#c2-y\"/></svg>");
    EXPECT_EQ(InlineSvg("no svg here", "c1-"), "");
    // An SVG with a script in it is refused as a whole and not trimmed, with the same result as
    // text that holds no SVG.
    EXPECT_EQ(InlineSvg("<svg><script>x</script></svg>", "c1-"), "");
}

TEST(ParseArgs, Table) {
    struct Row {
        // Arguments alone, without the program's name in front.
        std::vector<std::string> args;
        const char* error; // nullptr: accepted
    };
    // An option takes the next argument as its value whatever it looks like: "-1" and "runs" are
    // read as limits and refused as such. After "--" everything is a path, so the third row has
    // one named "--limit". A value may also follow "=".
    const Row rows[] = {
        {{"runs"}, nullptr},
        {{"--limit", "1.5", "--since=2025-03-01", "--csv", "r.csv", "--html=r.html", "a", "b"},
         nullptr},
        {{"--", "--limit"}, nullptr},
        {{}, "no PATH given"},
        {{"--limit", "-1", "runs"}, "--limit -1"},
        {{"--limit", "abc", "runs"}, "--limit abc"},
        {{"--limit", "runs"}, "--limit runs"},
        {{"--since", "2025-02-30", "runs"}, "--since 2025-02-30"},
        {{"--csv"}, "--csv needs a value"},
        {{"--csv", "", "runs"}, "--csv needs a file name"},
        {{"--colour", "runs"}, "unknown option --colour"},
    };
    for (const Row& r : rows) {
        const ParsedArgs parsed = ParseArgs(r.args);
        if (!r.error) {
            EXPECT_TRUE(std::holds_alternative<Options>(parsed));
            continue;
        }
        // The failing text names the expected error, as these rows have no name of their own.
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << r.error;
        EXPECT_THAT(std::get<UsageError>(parsed).message, HasSubstr(r.error));
    }
    // Row 1 mixes both ways of giving a value, with the paths after the options.
    const auto o = std::get<Options>(ParseArgs(rows[1].args));
    EXPECT_EQ(o.limit, 1.5);
    EXPECT_EQ(FormatDate(*o.since), "2025-03-01");
    EXPECT_EQ(o.csv, "r.csv");
    EXPECT_EQ(o.html, "r.html");
    EXPECT_EQ(o.paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::get<Options>(ParseArgs(rows[2].args)).paths,
              std::vector<std::string>{"--limit"});
    const auto due = std::get<Options>(ParseArgs({"--due", "180", "--latest", "runs"}));
    EXPECT_EQ(due.due, 180);
    EXPECT_TRUE(due.latest);
    // Help wins over the unknown option that follows it, so someone who mistypes still gets the
    // help. Neither help nor the version needs a path.
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseArgs({"runs", "--help", "--bogus"})));
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(ParseArgs({"--version"})));
}

} // namespace
