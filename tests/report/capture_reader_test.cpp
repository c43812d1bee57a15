// The capture reader: a file's text through the window's reply watchers, in every two-chunk split.
#include "CaptureReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Feeds captured text to CaptureReader in two chunks, cut at each possible position, and expects
// the same record wherever the cut falls. A row pairs a text with the values that should be found
// in it; nullopt means nothing was delivered, which differs from a value that was delivered empty.
// Further tests follow which routine was running when a total error appeared, and how much text
// the reader holds when an end string never comes.
struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> serial;
    std::optional<std::string> clock;
    std::optional<std::string> totalError;
    bool pass;
};

// Holds one serial number and one clock reply but no total error and no routine command, so rows
// built on it can add those themselves.
const std::string kSetup =
    "CR1\r\n[Parameters set to FACTORY defaults]\r\n>Ts?\r\n"
    "TS = 25/03/14,10:20:30.50 - Time stamp (yy/mm/dd,hh:mm:ss.ff)\r\n>PS0\r\n"
    "    Instrument S/N:  16253       Frequency: 614400 HZ\r\n>";

// Repeated replies are treated differently: the first clock is kept, but the last serial number
// and the last total error win. The serial number loses exactly two spaces after its colon and the
// run of seven before "Frequency"; with three spaces in front, one stays in the value. A total
// error is trimmed, so "   1.37 degrees  " gives "1.37 degrees". While a total error waits for its
// "<<", a clock reply behind it is not delivered.
const Case kCases[] = {
    {"set-up replies and a total error", kSetup + "ax\r\n  Total error:   1.37 degrees  <<\r\n>",
     "16253", "25/03/14,10:20:30.50", "1.37 degrees", false},
    {"serial number with spaces and path characters kept untrimmed",
     "Instrument S/N:   ../A 7\\x:1  \r\n       Frequency: 1", " ../A 7\\x:1  \r\n", std::nullopt,
     std::nullopt, false},
    {"clock reply split across lines", "TS = 25/03/14,\r\n10:20:30.45 - Time stamp\r\n>",
     std::nullopt, "25/03/14,\r\n10:20:30.45", std::nullopt, false},
    {"the first clock reply is the one taken",
     "TS = 25/03/14,10:20:30 -\r\n>TS = 26/01/01,00:00:00 -", std::nullopt, "25/03/14,10:20:30",
     std::nullopt, false},
    {"the last serial number is the one shown",
     "Instrument S/N:  1       Frequency:\r\n>Instrument S/N:  2       Frequency:", "2",
     std::nullopt, std::nullopt, false},
    {"two total errors: the last is shown",
     "Total error:   2.10 degrees  <<\r\n>D\r\nTotal error:   0.90 degrees  <<\r\n>", std::nullopt,
     std::nullopt, "0.90 degrees", false},
    {"letter case of the total-error strings does not matter", "TOTAL ERROR: 1.0 deg <<",
     std::nullopt, std::nullopt, "1.0 deg", false},
    {"the clock's start string is matched in capitals only", "ts = 25/03/14,10:20:30 -",
     std::nullopt, std::nullopt, std::nullopt, false},
    {"pass report", "Compass performance not evaluated.\r\n>", std::nullopt, std::nullopt,
     std::nullopt, true},
    {"total error before a pass report: both seen",
     "Total error: 1.1 <<\r\nCompass performance NOT evaluated.", std::nullopt, std::nullopt, "1.1",
     true},
    {"an empty total error", "Total error:<<", std::nullopt, std::nullopt, "", false},
    {"a start string without its end string delivers nothing", "Total error:   1.37 degrees\r\n>",
     std::nullopt, std::nullopt, std::nullopt, false},
    {"a total error left open holds the other watchers back",
     "Total error: 1.37\r\n>TS = 25/03/14,10:20:30 -", std::nullopt, std::nullopt, std::nullopt,
     false},
    {"text with none of the four", "hello\r\n>world\r\n", std::nullopt, std::nullopt, std::nullopt,
     false},
};

class CaptureReaderTest : public testing::TestWithParam<Case> {};

TEST_P(CaptureReaderTest, SameRecordInEveryTwoChunkSplit) {
    const Case& c = GetParam();
    // Runs up to and including the size, so the first and last passes feed one empty chunk, and
    // the cuts between them split the start and end strings at each of their characters.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
        CaptureReader reader;
        reader.Feed(c.text.data(), cut);
        reader.Feed(c.text.data() + cut, c.text.size() - cut);
        const CaptureRecord& r = reader.Result();
        SCOPED_TRACE("split at " + std::to_string(cut));
        EXPECT_EQ(r.serial, c.serial);
        EXPECT_EQ(r.clock, c.clock);
        EXPECT_EQ(r.totalError, c.totalError);
        EXPECT_EQ(r.passReport, c.pass);
        // The optionals are tested for presence, not content, so the empty total error "" still
        // counts as a packet.
        EXPECT_EQ(r.AnyPacket(), c.serial || c.clock || c.totalError || c.pass);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureReaderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become '_'. Two case names that differ only in such
                             // characters would clash. The cast matters because isalnum is
                             // undefined for negative char values.
                             for (const char* p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(CaptureReader, RoutineFromTheEchoedCommandInEveryTwoChunkSplit) {
    struct Row {
        const char* name;
        std::string text;
        Routine routine;
        // The routine in force when the last total error came, which can differ from the one at
        // the end of the text.
        Routine atTotalError;
    };
    // A command counts only when it stands alone after the '>' prompt, in either letter case and
    // with spaces around it: "ax" starts an evaluation, "af" a calibration. The answers "c" and
    // "a" leave the routine as it is. With a total error before "af", the text ends in Calibration
    // but the error belongs to None.
    const Row rows[] = {
        {"evaluation",
         kSetup + "ax\r\n\r\nCompass Evaluation\r\n  Total error:   1.37 degrees  <<\r\n>",
         Routine::Evaluation, Routine::Evaluation},
        {"calibration with its answers",
         kSetup + "af\r\n\r\nField Compass Calibration\r\n>c\r\n>a\r\n"
                  "  Total error:   1.20 degrees  <<\r\n>",
         Routine::Calibration, Routine::Calibration},
        {"capitals and spaces", kSetup + " AF \r\nTotal error: 1 <<", Routine::Calibration,
         Routine::Calibration},
        {"a calibration, then an evaluation in the same file",
         kSetup + "af\r\nTotal error: 3 <<\r\n>ax\r\nTotal error: 1 <<\r\n>", Routine::Evaluation,
         Routine::Evaluation},
        {"a total error before any routine", kSetup + "Total error: 1 <<\r\n>af\r\n",
         Routine::Calibration, Routine::None},
        {"the command's text inside a reply is no command",
         "af\r\nsaid af\r\n>xaf\r\n>af trailing words\r\n", Routine::None, Routine::None},
        {"interrupted calibration", kSetup + "af\r\nField Compass Calibration\r\n",
         Routine::Calibration, Routine::None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (size_t cut = 0; cut <= r.text.size(); ++cut) {
            CaptureReader reader;
            reader.Feed(r.text.data(), cut);
            reader.Feed(r.text.data() + cut, r.text.size() - cut);
            // ASSERT stops at the first bad split, which saves a failure message for each of the
            // remaining cuts.
            ASSERT_EQ(reader.Result().routine, r.routine) << "split at " << cut;
            ASSERT_EQ(reader.Result().totalErrorRoutine, r.atTotalError) << "split at " << cut;
        }
    }
}

TEST(CaptureReader, FloodHoldsBoundedMemory) {
    // A start string and then a flood without its end string: the watchers hold at most one
    // packet's worth, and the total error after the flood is still found.
    CaptureReader reader;
    const std::string start = "Total error: ";
    reader.Feed(start.data(), start.size());
    const std::string line = "  Hdg 120.0   Pitch   0.3   Roll   0.1\r\n";
    size_t maxHeld = 0;
    // The line is 40 bytes long, so about 8 MB pass through, against a limit of 70 * 1024 = 71680
    // bytes held.
    for (int i = 0; i < 200000; ++i) {
        reader.Feed(line.data(), line.size());
        // The peak is tracked after each feed, because the amount held at the end could be small
        // even if it had grown large on the way.
        maxHeld = std::max(maxHeld, reader.Held());
    }
    EXPECT_LE(maxHeld, 70u * 1024);
    const std::string tail = "\r\n>Total error:   1.37 degrees  <<\r\n";
    reader.Feed(tail.data(), tail.size());
    // The value must be the tail's alone, with no flood text in front. On failure only its length
    // is printed, since a wrong match could be very long.
    EXPECT_TRUE(reader.Result().totalError == "1.37 degrees")
        << reader.Result().totalError.value_or("(none)").size() << " characters";
}

} // namespace
