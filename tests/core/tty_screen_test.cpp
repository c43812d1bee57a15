/*
 * Feeds bytes to the terminal screen, directly and through the emulator, and checks text, cursor,
 * pending wrap, colours, history and the rows reported as changed. Buffer rows count from 0 at the
 * oldest history row, with the 45 screen rows last, while the cursor counts from 1 within the
 * screen. One table of inputs is first checked byte by byte; the same inputs are then cut in two
 * at each position and must give an identical screen. The emulator tests add a handler that can
 * replace a byte or queue commands before it reaches the screen.
 */
#include "TtyEmulator.h"
#include "TtyScreen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The number of history rows is also the buffer index of the first screen row.
constexpr int kHistory = TtyScreen::kHistoryRows;

// A blank row has no last non-blank, so npos is turned into length 0 explicitly.
std::string Trimmed(std::string_view row) {
    const size_t end = row.find_last_not_of(' ');
    return std::string(row.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Screen row 1..45 without trailing blanks.
std::string ScreenRow(const TtyScreen& screen, int row) {
    // Screen row 1 is buffer row kHistory, hence the minus one.
    return Trimmed(screen.RowText(kHistory + row - 1));
}

// The text of the whole buffer, history included, with the cursor and the pending wrap, so two
// screens can be compared at once. Colours are not part of it.
struct Snapshot {
    std::string cells;
    int row = 0;
    int col = 0;
    bool wrap = false;
    bool operator==(const Snapshot&) const = default;
};

// Into `s`, whose storage is reused: a loop of many snapshots does not allocate each time.
void Take(const TtyScreen& screen, Snapshot& s) {
    s.cells.clear();
    for (int r = 0; r < TtyScreen::kBufferRows; ++r)
        s.cells += screen.RowText(r);
    s.row = screen.CursorRow();
    s.col = screen.CursorCol();
    s.wrap = screen.WrapPending();
}

Snapshot Take(const TtyScreen& screen) {
    Snapshot s;
    Take(screen, s);
    return s;
}

std::string Repeat(char c, int n) {
    return std::string(static_cast<size_t>(n), c);
}

// Bytes other than 16 and 17 leave replaceWith alone. It arrives holding the byte itself, so they
// are interpreted as usual.
void Replace16And17(TAdTTYEmulator*, char character, std::string& replaceWith, TAdEmuCommandList&,
                    TAdCharSource) {
    if (character == 16)
        replaceWith = ">";
    else if (character == 17)
        replaceWith = "<";
}

// Only the rows listed are compared, so an empty string at the end of the list checks that nothing
// was written on the row below. Cursor positions count from 1.
struct ScreenCase {
    const char* name;
    std::string input;
    std::vector<std::string> rows; // screen rows from the top, trailing blanks trimmed
    int cursorRow;
    int cursorCol;
    bool wrap;
};

// Must be defined before the table, which uses it during initialisation.
const std::string k80 = Repeat('a', 80);

// The 80th character leaves the cursor on column 80 with a wrap pending, and the next character
// carries it out. That is why 80 characters and CR LF take one row, and why CR, LF, tab and
// backspace must cancel the wrap. Tab stops are 8 apart: after "abcdefgh" the cursor is on the
// stop at 9, so a tab goes to 17 and the X leaves it at 18. Some literals are split after a hex
// escape because a following 'b' or 'c' would be read as another hex digit.
const ScreenCase kScreenCases[] = {
    {"80 characters and CR LF take one row", k80 + "\r\nX", {k80, "X"}, 2, 2, false},
    {"81 characters take two rows", k80 + "b\r\n", {k80, "b", ""}, 3, 1, false},
    {"80th character leaves the wrap pending", k80, {k80, ""}, 1, 80, true},
    {"LF without CR keeps the column", "ab\ncd", {"ab", "  cd"}, 2, 5, false},
    {"CR without LF overwrites from column 1", "abcdef\rXY", {"XYcdef", ""}, 1, 3, false},
    {"backspace moves left without erasing", "abc\b\b", {"abc"}, 1, 2, false},
    {"backspace then text overwrites", "abc\b\bX", {"aXc"}, 1, 3, false},
    {"backspace in column 1 stays", "\b\bA", {"A"}, 1, 2, false},
    {"backspace clears the pending wrap", k80 + "\bZ", {Repeat('a', 78) + "Za", ""}, 1, 80, false},
    {"tab from column 1 goes to 9", "\tX", {"        X"}, 1, 10, false},
    {"tab on a stop goes to the next stop", "abcdefgh\tX", {"abcdefgh        X"}, 1, 18, false},
    {"tab after the last stop goes to column 80",
     Repeat('a', 73) + "\tZ",
     {Repeat('a', 73) + Repeat(' ', 6) + "Z", ""},
     1,
     80,
     true},
    {"tab from column 80 stays", Repeat('a', 79) + "\t\tZ", {Repeat('a', 79) + "Z"}, 1, 80, true},
    {"tab clears the pending wrap", k80 + "\tZ", {Repeat('a', 79) + "Z", ""}, 1, 80, true},
    {"CR clears the pending wrap", k80 + "\rZ", {"Z" + Repeat('a', 79), ""}, 1, 2, false},
    {"LF clears the pending wrap", k80 + "\nZ", {k80, Repeat(' ', 79) + "Z", ""}, 2, 80, true},
    {"other control codes are ignored",
     std::string("a\x01\x02\x03\x04\x05\x06\x0b\x0c\x0e\x0f\x10\x11\x12\x1b\x1f"
                 "b",
                 17),
     {"ab"},
     1,
     3,
     false},
    {"NUL is ignored", std::string("a\0b", 3), {"ab"}, 1, 3, false},
    {"codes 127 to 255 are stored as received",
     "\x7f\x80\xa0\xff",
     {"\x7f\x80\xa0\xff"},
     1,
     5,
     false},
    {"bell leaves cursor and text alone",
     "ab\x07"
     "c",
     {"abc"},
     1,
     4,
     false},
};

class ScreenCases : public testing::TestWithParam<ScreenCase> {};

// Fixes what the right result is. The split test below compares screens with each other and would
// not notice an error they share.
TEST_P(ScreenCases, ByteByByte) {
    const ScreenCase& c = GetParam();
    TtyScreen screen;
    for (char ch : c.input)
        screen.Put(static_cast<uint8_t>(ch));
    for (size_t i = 0; i < c.rows.size(); ++i)
        EXPECT_EQ(ScreenRow(screen, static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1;
    EXPECT_EQ(screen.CursorRow(), c.cursorRow);
    EXPECT_EQ(screen.CursorCol(), c.cursorCol);
    EXPECT_EQ(screen.WrapPending(), c.wrap);
}

// Whatever the batches, the result is the same: every two-chunk split, through the
// screen's text fast path and through the emulator with and without a handler. Each split starts
// from a copy of a new screen or emulator, assigned over the last split's: the same start as a
// new object, without allocating and clearing the whole buffer anew each time.
TEST_P(ScreenCases, EveryTwoChunkSplitGivesTheSameScreen) {
    const ScreenCase& c = GetParam();
    TtyScreen reference;
    for (char ch : c.input)
        reference.Put(static_cast<uint8_t>(ch));
    const Snapshot expected = Take(reference);

    const TtyScreen newScreen;
    const TAdTTYEmulator newPlain;
    // This handler changes nothing, so the result must equal the plain one although the bytes take
    // the handler's route.
    TAdTTYEmulator newHandled;
    newHandled.OnProcessChar = [](TAdTTYEmulator*, char, std::string&, TAdEmuCommandList&,
                                  TAdCharSource) {};
    TtyScreen screen = newScreen;
    TAdTTYEmulator plain = newPlain;
    TAdTTYEmulator handled = newHandled;
    Snapshot got;
    // Both ends are included, so writes of length zero are covered too.
    for (size_t split = 0; split <= c.input.size(); ++split) {
        screen = newScreen;
        screen.Write(c.input.data(), split);
        screen.Write(c.input.data() + split, c.input.size() - split);
        Take(screen, got);
        EXPECT_EQ(got, expected) << "screen write, split at " << split;

        plain = newPlain;
        plain.Process(c.input.data(), split);
        plain.Process(c.input.data() + split, c.input.size() - split);
        Take(plain.Screen(), got);
        EXPECT_EQ(got, expected) << "emulator, split at " << split;

        handled = newHandled;
        handled.Process(c.input.data(), split);
        handled.Process(c.input.data() + split, c.input.size() - split);
        Take(handled.Screen(), got);
        EXPECT_EQ(got, expected) << "emulator with handler, split at " << split;
    }
}

// Test names may hold only letters, digits and underscores, so other characters are replaced. Two
// case names that differ only in punctuation would collide.
std::string CaseName(const testing::TestParamInfo<ScreenCase>& param) {
    std::string name;
    for (const char* p = param.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tty, ScreenCases, testing::ValuesIn(kScreenCases), CaseName);

// The last line ends in CR LF as well, which leaves the cursor at the start of the row below it.
std::string Lines(int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n)
        text += "line " + std::to_string(n) + "\r\n";
    return text;
}

TEST(TtyScreen, LineFeedOnTheLastRowMovesTheScreenTopIntoTheHistory) {
    TtyScreen screen;
    const std::string text = Lines(1, 50);
    screen.Write(text.data(), text.size());
    EXPECT_EQ(screen.CursorRow(), 45);
    EXPECT_EQ(screen.ScrollCount(), 6u);
    EXPECT_EQ(ScreenRow(screen, 1), "line 7");
    EXPECT_EQ(ScreenRow(screen, 44), "line 50");
    EXPECT_EQ(ScreenRow(screen, 45), "");
    EXPECT_EQ(Trimmed(screen.RowText(kHistory - 1)), "line 6");
    EXPECT_EQ(Trimmed(screen.RowText(kHistory - 6)), "line 1");
    EXPECT_EQ(Trimmed(screen.RowText(kHistory - 7)), "");
    EXPECT_EQ(Trimmed(screen.RowText(0)), "");
}

TEST(TtyScreen, KeepsTheLastThousandRowsAndDropsOlderOnes) {
    TtyScreen screen;
    const std::string text = Lines(1, 1100);
    screen.Write(text.data(), text.size());
    // 1100 line feeds from row 1: 44 move down, the rest scroll.
    EXPECT_EQ(screen.ScrollCount(), 1056u);
    EXPECT_EQ(Trimmed(screen.RowText(999)), "");
    EXPECT_EQ(Trimmed(screen.RowText(998)), "line 1100");
    EXPECT_EQ(Trimmed(screen.RowText(0)), "line 102");
    for (int row = 0; row < 999; ++row)
        ASSERT_EQ(Trimmed(screen.RowText(row)), "line " + std::to_string(102 + row)) << row;
}

TEST(TtyScreen, WrapOnTheLastRowScrollsAndStaysOnTheLastRow) {
    TtyScreen screen;
    // The 44 lines bring the cursor to row 45 without a scroll. The 80 characters fill that row,
    // and the 'b' wraps, which causes the one scroll and moves the full row up to 44.
    const std::string text = Lines(1, 44) + k80 + "b";
    screen.Write(text.data(), text.size());
    EXPECT_EQ(screen.ScrollCount(), 1u);
    EXPECT_EQ(ScreenRow(screen, 44), k80);
    EXPECT_EQ(ScreenRow(screen, 45), "b");
    EXPECT_EQ(screen.CursorRow(), 45);
    EXPECT_EQ(screen.CursorCol(), 2);
    EXPECT_EQ(Trimmed(screen.RowText(kHistory - 1)), "line 1");
}

TEST(TtyScreen, CellsTakeTheColoursInForceAndNewRowsAreBlankInPanelColours) {
    TtyScreen screen;
    screen.SetColors(TtyColor::Red, TtyColor::Yellow);
    // Writes more lines than the buffer has rows, so the rows checked below have been reused by
    // scrolling and had to be given fresh colours.
    const std::string text = Repeat('x', 80) + "\r\n" + Lines(1, 1000);
    screen.Write(text.data(), text.size());
    // The last row was opened by the final line feed and has no text yet. It must show the panel's
    // colours although red on yellow is in force.
    EXPECT_EQ(screen.RowTextColors(kHistory + 44)[0], TtyColor::PanelText);
    EXPECT_EQ(screen.RowBackColors(kHistory + 44)[79], TtyColor::PanelBack);
    const int written = kHistory + 43;
    EXPECT_EQ(screen.RowTextColors(written)[0], TtyColor::Red);
    EXPECT_EQ(screen.RowBackColors(written)[0], TtyColor::Yellow);
    // Beyond the text the row keeps the blank colours of a fresh row.
    EXPECT_EQ(screen.RowTextColors(written)[79], TtyColor::PanelText);
}

TEST(TtyScreen, BellCallsTheSoundOncePerBellOnly) {
    TtyScreen screen;
    int bells = 0;
    screen.OnBell = [&bells] { ++bells; };
    // Two bells in a row must give two calls, and the ignored code 6 and the backspace give none.
    // The literal is split so that 'b' is not taken into the hex escape.
    const std::string text = "a\x07\x07"
                             "b\x06\x08";
    screen.Write(text.data(), text.size());
    EXPECT_EQ(bells, 2);
}

TEST(TtyScreen, ClearAllBlanksEveryRowAndHomesTheCursor) {
    TtyScreen screen;
    screen.SetColors(TtyColor::Red, TtyColor::Yellow);
    // Fills the history and the screen and ends on a full row, so that ClearAll has old text,
    // changed colours and a pending wrap to reset.
    const std::string text = Lines(1, 1200) + k80;
    screen.Write(text.data(), text.size());
    // Without a pending wrap at this point, the check after clearing would prove nothing.
    ASSERT_TRUE(screen.WrapPending());
    const uint64_t before = screen.ChangeCount();
    screen.ClearAll();
    for (int row = 0; row < TtyScreen::kBufferRows; ++row) {
        ASSERT_EQ(screen.RowText(row), Repeat(' ', 80)) << row;
        ASSERT_EQ(screen.RowTextColors(row)[0], TtyColor::PanelText) << row;
        ASSERT_EQ(screen.RowBackColors(row)[0], TtyColor::PanelBack) << row;
    }
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorCol(), 1);
    EXPECT_FALSE(screen.WrapPending());
    // The count goes on rising and is not reset with the contents, so code that compares it with
    // an earlier value notices the clearing.
    EXPECT_GT(screen.ChangeCount(), before);
    // Writes a character to show that the cursor is really home and no wrap is left over.
    screen.Put('Q');
    EXPECT_EQ(ScreenRow(screen, 1), "Q");
}

TEST(TtyScreen, IgnoredControlCodesAreNoChange) {
    TtyScreen screen;
    screen.Put('a');
    const uint64_t before = screen.ChangeCount();
    for (uint8_t code : {0, 1, 6, 11, 12, 14, 27, 31})
        screen.Put(code);
    EXPECT_EQ(screen.ChangeCount(), before);
    // A carriage return alters no cell, but it moves the cursor back from column 2, and that
    // counts as a change.
    screen.Put(13);
    EXPECT_GT(screen.ChangeCount(), before);
}

// The expected range is in screen rows, first and last included; an empty range means that nothing
// changed.
struct DamageCase {
    const char* name;
    std::string before; // written, then the damage taken
    std::string input;
    TtyScreen::RowRange damage; // screen rows 1..45
};

// Each case byte by byte and in one write: the same rows, and nothing once taken.
TEST(TtyScreen, ReportsTheRowsThatChanged) {
    const std::string fullRow = Repeat('w', 80);
    // 44 line feeds put the cursor on row 45 without scrolling, so the next one is the first to
    // scroll.
    const std::string toLastRow = Repeat('\n', TtyScreen::kScreenRows - 1);
    // The row the cursor leaves counts as changed along with the one it enters, hence {3, 4} for a
    // line feed on row 3. In the last case x is written on row 45 and two scrolls lift it to 43, y
    // ends on 44 and z on 45, which gives {43, 45}. Rows that a scroll merely shifts are not in
    // the range.
    const DamageCase cases[] = {
        {"nothing written", "ab\r\n\r\ncd", "", {}},
        {"a character is its row", "ab\r\n\r\ncd", "e", {3, 3}},
        {"text is its row", "ab\r\n\r\ncd", "efgh", {3, 3}},
        {"carriage return and backspace stay on the row", "ab\r\n\r\ncd", "\b\r", {3, 3}},
        {"tab stays on the row", "ab", "\t", {1, 1}},
        {"line feed is the row left and the row entered", "ab\r\n\r\ncd", "\n", {3, 4}},
        {"text over three rows", "ab\r\n\r\ncd", "x\r\ny\r\nz", {3, 5}},
        {"a wrap writes on the next row", fullRow, "x", {1, 2}},
        {"a bell is no change", "ab", "\a\x01", {}},
        {"a scroll is the row left, now a row up, and the new row", toLastRow, "\n", {44, 45}},
        {"a wrap on the last row scrolls", toLastRow + fullRow, "x", {44, 45}},
        {"rows changed before a scroll move up with it", toLastRow, "x\r\ny\r\nz", {43, 45}},
    };
    for (const DamageCase& c : cases) {
        // Turns screen rows into buffer rows by the same shift as ScreenRow. An empty range is
        // kept as it is, because shifting it would turn it into numbers that no longer compare
        // equal to the default.
        const TtyScreen::RowRange expected =
            c.damage.Empty()
                ? TtyScreen::RowRange{}
                : TtyScreen::RowRange{kHistory + c.damage.first - 1, kHistory + c.damage.last - 1};
        for (const bool byteByByte : {false, true}) {
            TtyScreen screen;
            screen.Write(c.before.data(), c.before.size());
            (void)screen.TakeDamage();
            if (byteByByte) {
                for (const char ch : c.input)
                    screen.Put(static_cast<uint8_t>(ch));
            } else {
                screen.Write(c.input.data(), c.input.size());
            }
            // The order matters: Damage only looks, while TakeDamage returns the same range and
            // empties it.
            EXPECT_EQ(screen.Damage(), expected) << c.name << (byteByByte ? ", by byte" : "");
            EXPECT_EQ(screen.TakeDamage(), expected) << c.name;
            EXPECT_TRUE(screen.Damage().Empty()) << c.name;
        }
    }
}

TEST(TtyScreen, ClearAllDamagesEveryRow) {
    TtyScreen screen;
    screen.Put('a');
    (void)screen.TakeDamage();
    screen.ClearAll();
    // The range covers the history as well as the screen. The extra parentheses keep the macro
    // from splitting its argument at the comma inside the braces.
    EXPECT_EQ(screen.TakeDamage(), (TtyScreen::RowRange{0, TtyScreen::kBufferRows - 1}));
}

TEST(TAdTTYEmulator, HandlerMapping16And17ShowsArrowsAndOthersAlone) {
    TAdTTYEmulator emulator;
    emulator.OnProcessChar = Replace16And17;
    // Code 18 is not replaced and the screen ignores it, so five characters are shown and the
    // cursor ends in column 6.
    const std::string text = "a\x10"
                             "b\x11"
                             "c\x12";
    emulator.Process(text.data(), text.size());
    EXPECT_EQ(ScreenRow(emulator.Screen(), 1), "a>b<c");
    EXPECT_EQ(emulator.Screen().CursorCol(), 6);
}

TEST(TAdTTYEmulator, HandlerGetsTheByteItselfAnEmptyListAndThePortAsSource) {
    TAdTTYEmulator emulator;
    // Copies what the handler was given, because the handler then changes its reference arguments.
    struct Call {
        TAdTTYEmulator* sender;
        char character;
        std::string replaceWith;
        size_t commands;
        TAdCharSource source;
    };
    std::vector<Call> calls;
    emulator.OnProcessChar = [&calls](TAdTTYEmulator* sender, char character,
                                      std::string& replaceWith, TAdEmuCommandList& commands,
                                      TAdCharSource source) {
        // Recorded before the changes below, so the second and third calls show whether a
        // replacement or a command was left over from the byte before.
        calls.push_back({sender, character, replaceWith, commands.Count(), source});
        commands.Add(TAdEmuCommand::Nothing); // must not survive into the next byte's call
        replaceWith = "long replacement text";
    };
    // The length is given because the text contains a zero, at which a plain literal would end.
    const std::string text("x\0\xff", 3);
    emulator.Process(text.data(), text.size());
    // Three bytes give three calls, although each is replaced by a longer text: replacement
    // characters do not go back through the handler. The loop would prove little with no calls
    // recorded, so this is an ASSERT.
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].sender, &emulator);
        EXPECT_EQ(calls[i].character, text[i]);
        EXPECT_EQ(calls[i].replaceWith, std::string(1, text[i]));
        EXPECT_EQ(calls[i].commands, 0u);
        EXPECT_EQ(calls[i].source, csPort);
    }
}

TEST(TAdTTYEmulator, ReplacementIsInterpretedWithoutCallingTheHandlerAgain) {
    TAdTTYEmulator emulator;
    int calls = 0;
    emulator.OnProcessChar = [&calls](TAdTTYEmulator*, char character, std::string& replaceWith,
                                      TAdEmuCommandList&, TAdCharSource) {
        ++calls;
        if (character == '*')
            replaceWith = "[\x10\r\n]";
        else if (character == '-')
            replaceWith.clear();
    };
    // The '*' becomes "[", code 16, CR LF and "]", which puts the rest on row 2. The '-' gets an
    // empty replacement and disappears. Six input bytes give six calls, however long the
    // replacements are.
    const std::string text = "ab*c-d";
    emulator.Process(text.data(), text.size());
    EXPECT_EQ(calls, 6);
    // 16 inside a replacement is a plain control code: ignored.
    EXPECT_EQ(ScreenRow(emulator.Screen(), 1), "ab[");
    EXPECT_EQ(ScreenRow(emulator.Screen(), 2), "]cd");
}

TEST(TAdTTYEmulator, CommandsRunInOrderBeforeTheReplacement) {
    TAdTTYEmulator emulator;
    // The handler leaves the replacement alone, so the '!' is still written after its commands
    // have run.
    emulator.OnProcessChar = [](TAdTTYEmulator*, char character, std::string&,
                                TAdEmuCommandList& commands, TAdCharSource) {
        if (character == '!') {
            commands.Add(TAdEmuCommand::ClearAll);
            commands.Add(TAdEmuCommand::LineFeed);
            commands.Add(TAdEmuCommand::Tab);
        }
    };
    const std::string text = "old text\r\nmore!x";
    // At the '!' the screen is cleared and the cursor goes home, the line feed moves it to row 2
    // and the tab to column 9. The '!' and the 'x' then take columns 9 and 10, which leaves the
    // cursor in column 11.
    emulator.Process(text.data(), text.size());
    EXPECT_EQ(ScreenRow(emulator.Screen(), 1), "");
    EXPECT_EQ(ScreenRow(emulator.Screen(), 2), "        !x");
    EXPECT_EQ(emulator.Screen().CursorRow(), 2);
    EXPECT_EQ(emulator.Screen().CursorCol(), 11);
}

TEST(TAdTTYEmulator, ClearAllReachesTheScreen) {
    TAdTTYEmulator emulator;
    // Ends on row 2, so the cursor check after clearing shows that it moved back to row 1.
    const std::string text = "abc\r\ndef";
    emulator.Process(text.data(), text.size());
    emulator.ClearAll();
    EXPECT_EQ(ScreenRow(emulator.Screen(), 1), "");
    EXPECT_EQ(ScreenRow(emulator.Screen(), 2), "");
    EXPECT_EQ(emulator.Screen().CursorRow(), 1);
}

} // namespace
