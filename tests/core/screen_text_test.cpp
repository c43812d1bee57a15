// The screen as text for assistive technology, and what a screen reader is told when it changes.

#include "ScreenText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Makes a failed comparison of edits readable. GoogleTest finds it by argument-dependent lookup,
// so it has to stay in the namespace of TextEdit and outside the unnamed one below.
void PrintTo(const TextEdit& edit, std::ostream* out) {
    *out << "{at " << edit.offset << " remove \"" << edit.removed << "\" insert \"" << edit.inserted
         << "\"}";
}

namespace {

TtyScreen ScreenAfter(const std::string& bytes) {
    TtyScreen screen;
    screen.Write(bytes.data(), bytes.size());
    return screen;
}

// One screen built from raw terminal bytes. The caret is an offset into text, where each row break
// counts as one character although the bytes may hold two.
struct TextCase {
    const char* name;
    std::string bytes;
    std::string text;
    int caret;
};

class ScreenTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScreenTextCases, TextAndCaret) {
    const ScreenText text(ScreenAfter(GetParam().bytes));
    EXPECT_EQ(text.Text(), GetParam().text);
    EXPECT_EQ(text.Caret(), GetParam().caret);
}

// Blanks cut from a row's end also pull the caret back: in the second row of "ab   \r\n  cd  " the
// cursor is at column 6 but the row ends at 4, so the caret is 3 + 4 = 7. In the tab case the x
// lands in column 8, and the carriage return puts the caret at the row's start, offset 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenTextCases,
    ::testing::Values(TextCase{"EmptyScreen", "", "", 0},
                      TextCase{"OneLineWithTheCursorOnTheNext", "CR1\r\n", "CR1\n", 4},
                      TextCase{"BlanksAtARowsEndAreCut", "ab   \r\n  cd  ", "ab\n  cd", 7},
                      TextCase{"CursorAboveTheLastRowWithText", "a\r\nb\r\nc\x1b", "a\nb\nc", 5},
                      TextCase{"CursorPastTheTextOfItsRow", "abc\r\n\tx\r", "abc\n        x", 4},
                      TextCase{"BlankRowsBetweenAreKept", "a\n\n\rb", "a\n\nb", 4},
                      TextCase{"ACarriageReturnOverwrites", "hello\rHE", "HEllo", 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScreenTextTest, OffsetsAndPositionsMapCellsBothWays) {
    // The three rows start at offsets 0, 3 and 4, so column 7 of the third row is offset 4 + 7 =
    // 11, and the lookup by position has to undo that sum.
    const ScreenText text(ScreenAfter("ab\r\n\r\nlonger row\r\n"));
    ASSERT_EQ(text.Text(), "ab\n\nlonger row\n");
    const int64_t first = text.FirstRow();
    EXPECT_EQ(text.Offset(first, 1), 1);
    EXPECT_EQ(text.Offset(first, 40), 2) << "beyond the cut end: the row's end";
    EXPECT_EQ(text.Offset(first + 2, 7), 11);
    EXPECT_EQ(text.Offset(first - 5, 3), 0) << "above the text";
    EXPECT_EQ(text.Offset(first + 9, 0), static_cast<int>(text.Text().size())) << "below it";
    EXPECT_EQ(text.Position(11), std::make_pair(first + 2, 7));
    EXPECT_EQ(text.Position(3), std::make_pair(first + 1, 0));
    EXPECT_EQ(text.Position(2), std::make_pair(first, 2)) << "the newline ends its row";
}

TEST(ScreenTextTest, RowsKeepTheirNumbersWhileTheScreenScrolls) {
    TtyScreen screen;
    const std::string first = "first\r\n";
    screen.Write(first.data(), first.size());
    // Taken before the scrolling, so the comparison below shows that a row number stays with its
    // row and is not counted from the top of the visible screen.
    const int64_t row = ScreenText(screen).FirstRow();
    for (int i = 0; i < 60; ++i)
        screen.Write("x\r\n", 3);
    const ScreenText text(screen);
    EXPECT_EQ(text.FirstRow(), row);
    EXPECT_EQ(text.Text().substr(0, 8), "first\nx\n");
}

TEST(ScreenTextTest, TheOldestRowsLeaveTheTextWhenTheHistoryIsFull) {
    TtyScreen screen;
    for (int i = 0; i < TtyScreen::kBufferRows + 5; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        screen.Write(line.data(), line.size());
    }
    const ScreenText text(screen);
    EXPECT_EQ(text.Text().substr(0, 8), "line 6\nl");
    EXPECT_EQ(text.LastRow() - text.FirstRow() + 1, TtyScreen::kBufferRows);
}

struct ChangeCase {
    const char* name;
    std::string before; // bytes written first
    std::string more;   // then these
    // In the order they are to be applied; each offset counts in the text as the edits before it
    // left it.
    std::vector<TextEdit> edits;
};

class ScreenTextChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ScreenTextChanges, WhatTheScreenReaderIsTold) {
    TtyScreen screen;
    screen.Write(GetParam().before.data(), GetParam().before.size());
    const ScreenText before(screen);
    screen.Write(GetParam().more.data(), GetParam().more.size());
    const ScreenText after(screen);
    EXPECT_EQ(Changes(before, after), GetParam().edits);
    // Applying the edits to the old text gives the new one.
    std::string text = before.Text();
    for (const TextEdit& edit : Changes(before, after)) {
        // Stops before the replacement if the text to be removed is not at the offset, since later
        // offsets would then mean nothing.
        ASSERT_EQ(text.substr(static_cast<size_t>(edit.offset), edit.removed.size()), edit.removed);
        text.replace(static_cast<size_t>(edit.offset), edit.removed.size(), edit.inserted);
    }
    EXPECT_EQ(text, after.Text());
}

// The upper bound is left out: Lines(0, 2) gives L0 and L1.
std::string Lines(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i)
        out += "L" + std::to_string(i) + "\r\n";
    return out;
}

// Edits come from comparing two finished screens, so writing the same text again gives none. In
// the full history L0 is already gone before the second write, because the cursor needs a row. Two
// more lines push out L1 and L2, and what stays, L3 to L999, is 21 + 360 + 4500 = 4881 characters
// long, the offset of the second edit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenTextChanges,
    ::testing::Values(
        ChangeCase{"NothingNew", "a\r\n", "", {}},
        ChangeCase{"ALineArrives", "PS0\r\n", "S/N 4321\r\n", {{4, "", "S/N 4321\n"}}},
        ChangeCase{"TheSameTextWrittenAgain", "abc", "\rabc", {}},
        ChangeCase{"OneCellIsOverwritten", "abc", "\rxbc", {{0, "a", "x"}}},
        ChangeCase{"ARowIsOverwrittenWithOtherText", "abc", "\rxyz", {{0, "abc", "xyz"}}},
        ChangeCase{"RowsScrolledOutOfAFullHistory",
                   Lines(0, TtyScreen::kBufferRows),
                   Lines(TtyScreen::kBufferRows, TtyScreen::kBufferRows + 2),
                   {{0, "L1\nL2\n", ""}, {4881, "", "L1000\nL1001\n"}}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
