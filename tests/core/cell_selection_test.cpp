// The terminal panel's selection without a window: the text it holds and its offsets in the
// text assistive technology reads.

#include "CellSelection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TtyScreen ScreenAfter(const std::string& bytes) {
    TtyScreen screen;
    screen.Write(bytes.data(), bytes.size());
    return screen;
}

// Absolute row of a screen row (1-based), before any scroll.
int64_t At(int screenRow) {
    // The history rows are numbered from 0 and come before the screen, so screen row 1 is absolute
    // row kHistoryRows.
    return TtyScreen::kHistoryRows + screenRow - 1;
}

std::string Blanks(int count) {
    return std::string(static_cast<size_t>(count), ' ');
}

struct SelectionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    CellPos anchor;
    // Columns count from 0 and the end cell is left out: 6 to 11 in "hello world" gives the five
    // letters of "world". The end may lie before the anchor.
    CellPos end;
    std::string text;
};

class SelectionText : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionText, HoldsTheCellsBetweenItsEnds) {
    const TtyScreen screen = ScreenAfter("hello world\r\nsecond line\r\nthird");
    CellSelection selection;
    selection.Set(GetParam().anchor, GetParam().end);
    EXPECT_EQ(selection.Text(screen), GetParam().text);
}

// A row that the selection leaves runs to column 80 with its blanks: from column 6, "world" and 69
// blanks make 74 cells. The last row stops at its end column, and each row taken closes with a
// line break, even a single one. An end at column 0 takes no cell of its row, so that row adds no
// line break either.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionText,
    ::testing::Values(
        SelectionCase{"Nothing", {At(1), 3}, {At(1), 3}, ""},
        SelectionCase{"PartOfOneRow", {At(1), 6}, {At(1), 11}, "world\r\n"},
        SelectionCase{"DraggedBackwards", {At(1), 11}, {At(1), 6}, "world\r\n"},
        SelectionCase{"BlanksInsideTheSelectionAreKept", {At(1), 8}, {At(1), 13}, "rld  \r\n"},
        SelectionCase{"TwoRowsTheFirstToItsEnd",
                      {At(1), 6},
                      {At(2), 6},
                      "world" + Blanks(69) + "\r\nsecond\r\n"},
        SelectionCase{"RowsBetweenAreWhole",
                      {At(3), 2},
                      {At(1), 10},
                      "d" + Blanks(69) + "\r\nsecond line" + Blanks(69) + "\r\nth\r\n"},
        SelectionCase{"EndingAtTheStartOfARowLeavesThatRowOut",
                      {At(1), 0},
                      {At(2), 0},
                      "hello world" + Blanks(69) + "\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CellSelectionTest, RowsScrolledOutOfTheHistoryAreLeftOut) {
    TtyScreen screen = ScreenAfter("first\r\nsecond\r\n");
    CellSelection selection;
    selection.Set({0, 0}, {At(2), 6}); // from the oldest history row to "second"
    std::string scroll(TtyScreen::kBufferRows, '\n');
    screen.Write(scroll.data(), scroll.size());
    EXPECT_EQ(selection.Text(screen), "") << "every selected row has scrolled out";

    TtyScreen fresh = ScreenAfter("first\r\nsecond");
    // The cursor stands on screen row 2, so all but the last of these line feeds only bring it to
    // the bottom row, and the last one scrolls.
    const std::string one(TtyScreen::kScreenRows - 1, '\n');
    fresh.Write(one.data(), one.size()); // "first" and "second" scroll up by one row
    // At() still gives the rows as they were before the scroll, and they must still find "first"
    // and "second" although both have moved up on the screen.
    selection.Set({At(1), 0}, {At(2), 3});
    EXPECT_EQ(selection.Text(fresh), "first" + Blanks(75) + "\r\nsec\r\n")
        << "absolute rows follow the text as it scrolls";
}

TEST(CellSelectionTest, SettingTellsWhetherAnythingChanged) {
    CellSelection selection;
    EXPECT_TRUE(selection.Empty());
    EXPECT_FALSE(selection.Clear());
    // True although the selection stays empty, because the anchor has moved. The return value
    // tells of a change, not of selected text.
    EXPECT_TRUE(selection.Set({5, 1}, {5, 1}));
    EXPECT_TRUE(selection.Empty()) << "a click selects nothing";
    EXPECT_TRUE(selection.Extend({4, 7}));
    EXPECT_FALSE(selection.Extend({4, 7}));
    // Extending to an earlier row moves only the end. The anchor stays at row 5, while From and To
    // give the two ends in reading order.
    EXPECT_EQ(selection.Anchor(), (CellPos{5, 1}));
    EXPECT_EQ(selection.From(), (CellPos{4, 7}));
    EXPECT_EQ(selection.To(), (CellPos{5, 1}));
    EXPECT_TRUE(selection.Clear());
    EXPECT_TRUE(selection.Empty());
}

TEST(CellSelectionTest, OffsetsInTheScreensTextBothWays) {
    const TtyScreen screen = ScreenAfter("ab\r\nlonger row\r\n");
    const ScreenText text(screen);
    ASSERT_EQ(text.Text(), "ab\nlonger row\n");
    CellSelection selection;
    EXPECT_EQ(selection.Offsets(text), std::make_pair(0, 0)) << "none";

    // Offsets count in the text with trailing blanks cut and one character per line break: 1 is
    // the "b", and row 2 begins at 3, so 10 is its column 7. They are given backwards here, and
    // Offsets returns them in order as 1 and 10.
    EXPECT_TRUE(selection.SetOffsets(text, 10, 1));
    EXPECT_EQ(selection.From(), (CellPos{At(1), 1}));
    EXPECT_EQ(selection.To(), (CellPos{At(2), 7}));
    EXPECT_EQ(selection.Offsets(text), std::make_pair(1, 10));
    // The copied text differs from the text the offsets count in: it fills row 1 to column 80, so
    // 78 blanks follow the "b".
    EXPECT_EQ(selection.Text(screen), "b" + Blanks(78) + "\r\nlonger \r\n");

    EXPECT_TRUE(selection.SetOffsets(text, 4, 4)) << "equal offsets clear it";
    EXPECT_TRUE(selection.Empty());
}

} // namespace
