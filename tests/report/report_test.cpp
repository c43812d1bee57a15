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
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
const auto* const kUtc = testing::AddGlobalTestEnvironment(new UtcEnvironment);

CaptureFile Capture(std::string path, std::optional<std::string> serial,
                    std::optional<std::string> clock, std::optional<std::string> totalError,
                    bool pass = false, std::time_t written = 1767225600 /* 2026-01-01 */) {
    CaptureFile f;
    f.path = std::move(path);
    f.written = written;
    f.record.serial = std::move(serial);
    f.record.clock = std::move(clock);
    f.record.totalError = std::move(totalError);
    f.record.passReport = pass;
    return f;
}

TEST(ParseTotalError, Table) {
    struct Row {
        const char* text;
        std::optional<double> value;
        const char* unit;
    };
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
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->value, *r.value);
            EXPECT_EQ(parsed->unit, r.unit);
        }
    }
}

TEST(IsDegrees, Table) {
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
    const Row rows[] = {
        {"25/03/14,10:20:30.45", "2025-03-14 10:20:30"},
        {"25/03/14,10:20:30", "2025-03-14 10:20:30"},
        {"00/02/29,23:59:59.99", "2000-02-29 23:59:59"},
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
    for (const char* bad : {"2025-3-1", "2025-02-30", "25-03-01", "2025-03-01T00", "yesterday"})
        EXPECT_FALSE(ParseDate(bad)) << bad;
    EXPECT_EQ(FormatCivil(CivilFromLocal(1767225600 + 3661)), "2026-01-01 01:01:01");
    EXPECT_EQ(FormatCivil(CivilFromLocal(-1)), "1969-12-31 23:59:59");
}

TEST(InstrumentText, TrimsDropsControlsAndDecodesWindows1252) {
    EXPECT_EQ(InstrumentText("  16253 \r\n"), "16253");
    EXPECT_EQ(InstrumentText(" A\x1b[2J 7 "), "A[2J 7");
    EXPECT_EQ(InstrumentText("1.37\xB0"), "1.37\xC2\xB0");
    EXPECT_EQ(InstrumentText("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(PathText("a/\xFF\xC3\xA9.txt"), "a/\xEF\xBF\xBD\xC3\xA9.txt");
    EXPECT_EQ(PathText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MakeRow, OutcomesAndLimitMarks) {
    struct Row {
        const char* name;
        CaptureFile file;
        std::string outcome;
        LimitMark mark;
    };
    const Row rows[] = {
        {"total error within", Capture("a", " 7 ", "25/03/14,10:20:30", "1.37 degrees"),
         "1.37 degrees", LimitMark::Within},
        {"total error equal to the limit is within", Capture("a", "7", {}, "1.5 deg"), "1.5 deg",
         LimitMark::Within},
        {"total error above", Capture("a", "7", {}, "1.51 degrees"), "1.51 degrees",
         LimitMark::Above},
        {"total error in another unit is not compared", Capture("a", "7", {}, "3 mils"), "3 mils",
         LimitMark::None},
        {"total error that is no number", Capture("a", "7", {}, "n/a"), "n/a", LimitMark::None},
        {"pass report", Capture("a", "7", {}, {}, true), "not evaluated", LimitMark::None},
        {"total error and pass report keep the total error",
         Capture("a", "7", {}, "2.5 degrees", true), "2.5 degrees", LimitMark::Above},
        {"neither: an interrupted run", Capture("a", "7", "x", {}), "incomplete", LimitMark::None},
    };
    const ReportOptions options{1.5, std::nullopt};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ::Row row = MakeRow(r.file, options);
        EXPECT_EQ(OutcomeText(row, options), r.outcome);
        EXPECT_EQ(row.limit, r.mark);
    }
    EXPECT_EQ(MakeRow(rows[2].file, {}).limit, LimitMark::None) << "no limit, no mark";
}

TEST(MakeRow, SerialClockAndTimes) {
    const ::Row a = MakeRow(Capture("p", "  A 7/x\\y  ", "25/03/14,\r\n10:20:30.45", "1"), {});
    EXPECT_EQ(a.serial, "A 7/x\\y");
    EXPECT_EQ(a.clock, "25/03/14,10:20:30.45") << "a reply split across lines reads whole";
    EXPECT_EQ(FormatCivil(a.when), "2025-03-14 10:20:30");
    EXPECT_EQ(FormatCivil(a.written), "2026-01-01 00:00:00");

    const ::Row b = MakeRow(Capture("p", std::nullopt, "garbled", {}), {});
    EXPECT_EQ(b.serial, "unknown") << "as the window names a file without a serial number";
    EXPECT_EQ(b.when, b.written) << "a clock that reads as no date leaves the host time";
}

TEST(BuildReport, SortedBySerialThenClock) {
    const Report r = BuildReport(
        {Capture("c", "10", "25/03/14,10:00:00", "1"), Capture("a", "9", "25/03/15,10:00:00", "1"),
         Capture("b", "9", "25/03/14,10:00:00.90", "1"),
         Capture("d", "9", "25/03/14,10:00:00.10", "1"), Capture("e", {}, {}, {})},
        {});
    std::vector<std::string> order;
    for (const ::Row& row : r.rows)
        order.push_back(row.path);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c", "e"}));
    ASSERT_EQ(r.instruments.size(), 3u);
    EXPECT_EQ(r.instruments[0].serial, "9");
    EXPECT_EQ(r.instruments[0].runs, 3u);
    EXPECT_EQ(r.rows[*r.instruments[0].lastRun].path, "a");
}

TEST(BuildReport, SinceLeavesOutEarlierRunsAndListsInstrumentsWithoutOne) {
    const ReportOptions options{1.0, ParseDate("2025-03-01")};
    const Report r = BuildReport({Capture("old", "1", "25/02/28,23:59:59", "0.5"),
                                  Capture("new", "1", "25/03/01,00:00:00", "1.2"),
                                  Capture("pass", "1", "25/03/02,00:00:00", {}, true),
                                  Capture("gone-1", "2", "25/01/10,08:00:00", "0.4"),
                                  Capture("gone-2", "2", "24/12/10,08:00:00", "0.3"),
                                  Capture("incomplete", "3", "25/03/05,08:00:00", {})},
                                 options);
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0].path, "new");
    EXPECT_EQ(r.rows[1].path, "pass");
    EXPECT_EQ(r.rows[2].path, "gone-1") << "the last earlier run stands for the instrument";
    EXPECT_EQ(OutcomeText(r.rows[2], options), "no evaluation since 2025-03-01");
    EXPECT_EQ(r.rows[2].limit, LimitMark::None);
    EXPECT_EQ(r.rows[3].path, "incomplete");

    ASSERT_EQ(r.instruments.size(), 3u);
    EXPECT_EQ(r.instruments[0].runs, 2u);
    EXPECT_EQ(r.instruments[0].above, 1u);
    EXPECT_EQ(r.rows[*r.instruments[0].lastTotalError].path, "new");
    EXPECT_EQ(r.instruments[1].runs, 0u);
    EXPECT_FALSE(r.instruments[1].lastRun);
    EXPECT_FALSE(r.instruments[2].lastTotalError);
}

const std::vector<CaptureFile> kTwoInstruments = {
    Capture("runs/Vantrel.1.txt", "16253", "25/03/14,10:20:30.50", "1.37 degrees"),
    Capture("runs/Vantrel.2.txt", "A\"7<b>&", "25/03/15,10:20:30.50", "2.10 degrees"),
    Capture("runs/Vantrel.3.txt", "A\"7<b>&", "25/04/15,10:20:30.50", {}, true),
};

TEST(WriteCsv, QuotedFieldsCrlfAndHeader) {
    std::ostringstream out;
    WriteCsv(out, BuildReport(kTwoInstruments, {1.5, std::nullopt}));
    EXPECT_EQ(
        out.str(),
        "\"serial\",\"clock\",\"written\",\"outcome\",\"total "
        "error\",\"unit\",\"limit\",\"path\"\r\n"
        "\"16253\",\"25/03/14,10:20:30.50\",\"2026-01-01 00:00:00\",\"1.37 degrees\",\"1.37\","
        "\"degrees\",\"within\",\"runs/Vantrel.1.txt\"\r\n"
        "\"A\"\"7<b>&\",\"25/03/15,10:20:30.50\",\"2026-01-01 00:00:00\",\"2.10 degrees\",\"2.1\","
        "\"degrees\",\"above\",\"runs/Vantrel.2.txt\"\r\n"
        "\"A\"\"7<b>&\",\"25/04/15,10:20:30.50\",\"2026-01-01 00:00:00\",\"not evaluated\",\"\","
        "\"\",\"\",\"runs/Vantrel.3.txt\"\r\n");
}

TEST(WriteTable, AlignedColumnsLimitOnlyWithALimit) {
    std::ostringstream with, without;
    std::vector<CaptureFile> files = kTwoInstruments;
    files.push_back(Capture("runs/\x1b[31m.txt", "\xB0", {}, {}));
    WriteTable(with, BuildReport(files, {1.5, std::nullopt}));
    WriteTable(without, BuildReport(files, {}));
    const std::string w = with.str();
    EXPECT_THAT(w, HasSubstr("LIMIT"));
    EXPECT_THAT(without.str(), Not(HasSubstr("LIMIT")));
    EXPECT_THAT(w, HasSubstr("runs/?[31m.txt")) << "no terminal escape gets through";
    // Every line's path starts in the same column, counted in characters.
    std::istringstream lines(w);
    std::string line;
    std::vector<size_t> starts;
    while (std::getline(lines, line)) {
        const size_t at =
            line.find("runs/") == std::string::npos ? line.find("PATH") : line.find("runs/");
        size_t chars = 0;
        for (size_t i = 0; i < at; ++i)
            chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        starts.push_back(chars);
    }
    ASSERT_EQ(starts.size(), 5u);
    for (size_t s : starts)
        EXPECT_EQ(s, starts[0]);
}

TEST(WriteHtml, EscapedSelfContainedAndMarked) {
    std::ostringstream out;
    const Report report = BuildReport(kTwoInstruments, {1.5, std::nullopt});
    WriteHtml(out, report, "<svg id=\"c\"></svg>", "");
    const std::string html = out.str();
    EXPECT_THAT(html, HasSubstr("A&quot;7&lt;b&gt;&amp;"));
    EXPECT_THAT(html, Not(HasSubstr("<b>")));
    EXPECT_THAT(html, HasSubstr("Content-Security-Policy"));
    EXPECT_THAT(html, Not(HasSubstr("http://")));
    EXPECT_THAT(html, Not(HasSubstr("https://")));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    EXPECT_THAT(html, HasSubstr("<figure id=\"chart\">\n<svg id=\"c\"></svg>"));
    EXPECT_THAT(html, HasSubstr("<tr class=\"above\">"));
    EXPECT_THAT(html, HasSubstr("<td class=\"within\">within</td>"));

    std::ostringstream none;
    WriteHtml(none, report, "", "No chart: gnuplot is not installed.");
    EXPECT_THAT(none.str(), HasSubstr("<p class=\"note\" id=\"chart-note\">No chart: gnuplot"));
}

TEST(ChartScript, OneSeriesPerInstrumentAndTheLimit) {
    const std::string s = ChartScript(BuildReport(kTwoInstruments, {1.5, std::nullopt}));
    EXPECT_THAT(s, HasSubstr("plot for [i=0:1] $runs index i"));
    EXPECT_THAT(s, HasSubstr("\"16253\"\n"));
    EXPECT_THAT(s, HasSubstr("\"A'7<b>&\"\n")) << "a quote cannot end the data string early";
    EXPECT_THAT(s, HasSubstr("1.5 with lines"));
    EXPECT_THAT(s, HasSubstr("title \"limit 1.5 degrees\""));
    // Only data lines between the block's markers carry anything from the files.
    const size_t block = s.find("$runs << EOD\n"), blockEnd = s.find("\nEOD\n");
    ASSERT_LT(block, blockEnd);
    EXPECT_THAT(s.substr(block, blockEnd - block), HasSubstr("\"16253\""));
    EXPECT_THAT(s.substr(0, block), Not(HasSubstr("16253")));
    EXPECT_THAT(s.substr(blockEnd + 5), Not(HasSubstr("16253")));

    EXPECT_THAT(ChartScript(BuildReport(kTwoInstruments, {})), Not(HasSubstr("limit")));
    EXPECT_EQ(ChartScript(BuildReport({Capture("x", "1", {}, "n/a")}, {})), "")
        << "nothing to chart";
}

TEST(InlineSvg, KeepsTheSvgElementOnly) {
    EXPECT_EQ(InlineSvg("<?xml version=\"1.0\"?>\n<svg a='1'>\n<g/></svg>\n"),
              "<svg a='1'>\n<g/></svg>");
    EXPECT_EQ(InlineSvg("no svg here"), "");
    EXPECT_EQ(InlineSvg("<svg><script>x</script></svg>"), "");
}

TEST(ParseArgs, Table) {
    struct Row {
        std::vector<std::string> args;
        const char* error; // nullptr: accepted
    };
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
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << r.error;
        EXPECT_THAT(std::get<UsageError>(parsed).message, HasSubstr(r.error));
    }
    const auto o = std::get<Options>(ParseArgs(rows[1].args));
    EXPECT_EQ(o.limit, 1.5);
    EXPECT_EQ(FormatDate(*o.since), "2025-03-01");
    EXPECT_EQ(o.csv, "r.csv");
    EXPECT_EQ(o.html, "r.html");
    EXPECT_EQ(o.paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::get<Options>(ParseArgs(rows[2].args)).paths,
              std::vector<std::string>{"--limit"});
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseArgs({"runs", "--help", "--bogus"})));
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(ParseArgs({"--version"})));
}

} // namespace
