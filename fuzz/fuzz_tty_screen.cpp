// The teletype screen against a plain model of its rules (a deque of 1000 rows, a cursor and a
// pending wrap), fed random bytes in random splits: once through TtyScreen::Write (with its
// fast path for runs of text) and once through TAdTTYEmulator with the program's character
// handler (16 shown as ">", 17 as "<"). Colour changes and ClearAll come in between. After
// every step the cursor, the pending wrap and the bells must agree, and the rows TtyScreen
// reports changed must hold every screen row whose cells changed and the cursor's rows before
// and after (every row after a scroll); at the end every cell and its colours.

#include "ArrowCharacters.h"
#include "TtyEmulator.h"
#include "TtyScreen.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr int kCols = TtyScreen::kColumns;

struct Cell {
    char ch = ' ';
    TtyColor text = TtyColor::PanelText;
    TtyColor back = TtyColor::PanelBack;
};

// One row of a single colour, a byte per cell, so that CompareCells can set it against the
// screen's colour row with memcmp.
std::string Colors(TtyColor color) {
    return std::string(kCols, static_cast<char>(color));
}

// The deques hold the history rows first and the screen's rows after them, so screen row 0 is
// buffer row kHistoryRows. Both row and col count from 0, and col never goes past kCols - 1: a
// full line is marked by wrap instead.
class ModelScreen {
public:
    ModelScreen() { ClearAll(); }

    // Cells go back to the panel colours whatever colours are set now. The bell count and the
    // current colours stay as they are, so the caller resets those itself for a new input.
    void ClearAll() {
        rows.resize(TtyScreen::kBufferRows);
        texts.resize(TtyScreen::kBufferRows);
        backs.resize(TtyScreen::kBufferRows);
        for (size_t r = 0; r < rows.size(); ++r) {
            rows[r].assign(kCols, ' ');
            texts[r].assign(kCols, static_cast<char>(TtyColor::PanelText));
            backs[r].assign(kCols, static_cast<char>(TtyColor::PanelBack));
        }
        row = col = 0;
        wrap = false;
    }

    void Put(unsigned char c) {
        if (c >= 32) {
            // The line break waits for the next printable character. After a character in the last
            // column col stays there with wrap set; a carriage return then clears wrap, so the
            // next character overwrites the same row from column 0.
            if (wrap) {
                col = 0;
                LineFeed();
                wrap = false;
            }
            const size_t r = static_cast<size_t>(TtyScreen::kHistoryRows + row);
            rows[r][static_cast<size_t>(col)] = static_cast<char>(c);
            texts[r][static_cast<size_t>(col)] = static_cast<char>(text);
            backs[r][static_cast<size_t>(col)] = static_cast<char>(back);
            if (col == kCols - 1)
                wrap = true;
            else
                ++col;
            return;
        }
        switch (c) {
        // The bell and the unknown control codes return early and so leave a pending wrap
        // standing; the four codes that move the cursor leave the switch by break and clear it.
        case 7:
            ++bells;
            return;
        case 8:
            // Moves without erasing, and stays put in column 0.
            col = col > 0 ? col - 1 : 0;
            break;
        case 9: {
            // Goes at least one column on, to the next multiple of 8: from column 5 to 8, from 8
            // to 16. With no stop left it ends in the last column, without a pending wrap.
            int stop = col + 1;
            while (stop < kCols && stop % 8 != 0)
                ++stop;
            col = stop < kCols ? stop : kCols - 1;
            break;
        }
        case 10:
            // Only the row changes; the column is kept, as a carriage return is a code of its own.
            LineFeed();
            break;
        case 13:
            col = 0;
            break;
        default:
            return;
        }
        wrap = false;
    }

    std::deque<std::string> rows;
    std::deque<std::string> texts; // a TtyColor a char
    std::deque<std::string> backs;
    int row = 0;
    int col = 0;
    bool wrap = false;
    int bells = 0;
    TtyColor text = TtyColor::PanelText;
    TtyColor back = TtyColor::PanelBack;

private:
    // Above the bottom row only the cursor moves. On the bottom row the oldest history row is
    // dropped and a blank one added, so the number of rows and the cursor's row stay the same. The
    // new row has the panel colours, even while others are set.
    void LineFeed() {
        if (row < TtyScreen::kScreenRows - 1) {
            ++row;
            return;
        }
        rows.pop_front();
        texts.pop_front();
        backs.pop_front();
        rows.emplace_back(kCols, ' ');
        texts.push_back(Colors(TtyColor::PanelText));
        backs.push_back(Colors(TtyColor::PanelBack));
    }
};

// Aborting makes the fuzzer keep the input that led here. The row is -1 where no single row is to
// blame.
[[noreturn]] void Mismatch(const char* which, const char* what, int row) {
    std::fprintf(stderr, "%s: screen and model disagree on %s (row %d)\n", which, what, row);
    std::abort();
}

// The screen counts its cursor from 1 and the model from 0, hence the added 1.
void CompareCursor(const char* which, const TtyScreen& screen, int bells,
                   const ModelScreen& model) {
    if (screen.CursorRow() != model.row + 1 || screen.CursorCol() != model.col + 1)
        Mismatch(which, "the cursor", model.row);
    if (screen.WrapPending() != model.wrap)
        Mismatch(which, "the pending wrap", model.row);
    if (bells != model.bells)
        Mismatch(which, "the bells", -1);
}

void CompareCells(const char* which, const TtyScreen& screen, const ModelScreen& model) {
    for (int r = 0; r < TtyScreen::kBufferRows; ++r) {
        const auto i = static_cast<size_t>(r);
        if (std::memcmp(screen.RowText(r).data(), model.rows[i].data(), kCols) != 0)
            Mismatch(which, "the text", r);
        if (std::memcmp(screen.RowTextColors(r), model.texts[i].data(), kCols) != 0)
            Mismatch(which, "the text colours", r);
        if (std::memcmp(screen.RowBackColors(r), model.backs[i].data(), kCols) != 0)
            Mismatch(which, "the background colours", r);
    }
}

// The screen rows' cells and colours, to tell which rows a step changed.
std::string ScreenCells(const TtyScreen& screen) {
    // Each row adds three blocks of kCols bytes: characters, text colours, background colours.
    // CompareDamage finds a row by this layout, so the two must change together.
    std::string cells;
    for (int r = TtyScreen::kHistoryRows; r < TtyScreen::kBufferRows; ++r) {
        cells.append(screen.RowText(r));
        cells.append(reinterpret_cast<const char*>(screen.RowTextColors(r)), kCols);
        cells.append(reinterpret_cast<const char*>(screen.RowBackColors(r)), kCols);
    }
    return cells;
}

// Expects the cells, cursor row and scroll count from just before the write. Damage is one
// inclusive range, so it may name rows that did not change; only a changed row outside it is an
// error.
void CompareDamage(const TtyScreen& screen, const std::string& before, int cursorBefore,
                   uint64_t scrollsBefore) {
    const TtyScreen::RowRange damage = screen.Damage();
    auto covered = [&](int row) { return row >= damage.first && row <= damage.last; };
    // A scroll moves the text of every buffer row, history included, so nothing less than the full
    // range will do.
    if (screen.ScrollCount() != scrollsBefore &&
        (damage.first != 0 || damage.last != TtyScreen::kBufferRows - 1))
        Mismatch("TtyScreen::Write", "the rows changed by a scroll", -1);
    const std::string after = ScreenCells(screen);
    const size_t rowSize = 3 * kCols;
    for (int i = 0; i < TtyScreen::kScreenRows; ++i) {
        const size_t at = static_cast<size_t>(i) * rowSize;
        if (after.compare(at, rowSize, before, at, rowSize) != 0 &&
            !covered(TtyScreen::kHistoryRows + i))
            Mismatch("TtyScreen::Write", "the rows changed", TtyScreen::kHistoryRows + i);
    }
    // A cursor that changes rows has to vanish from the old one and appear in the new one, even
    // where no cell changed.
    if (screen.CursorBufferRow() != cursorBefore &&
        (!covered(cursorBefore) || !covered(screen.CursorBufferRow())))
        Mismatch("TtyScreen::Write", "the cursor's rows", screen.CursorBufferRow());
}

} // namespace

// Reads the input as a series of steps, each done to both screens and both models, and compares
// after each step. The loop ends when the input is used up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and cleared for each input: building 1000-row screens would cost most runs.
    static TtyScreen plain;
    static TAdTTYEmulator emulator;
    static ModelScreen plainModel;
    static ModelScreen emulatorModel;
    static int plainBells;
    static int emulatorBells;
    // A static's initializer runs once, on the first input, so the handlers are set a single time.
    // They need no captures because the counters are static too.
    static const bool wired = [] {
        plain.OnBell = [] { ++plainBells; };
        emulator.Screen().OnBell = [] { ++emulatorBells; };
        emulator.OnProcessChar = ArrowsFor16And17;
        return true;
    }();
    (void)wired;
    // The static objects still hold the previous input's state. Without this reset a failure would
    // depend on earlier inputs and could not be repeated from its own input alone.
    for (TtyScreen* screen : {&plain, &emulator.Screen()}) {
        screen->ClearAll();
        screen->SetColors(TtyColor::PanelText, TtyColor::PanelBack);
    }
    for (ModelScreen* model : {&plainModel, &emulatorModel}) {
        model->ClearAll();
        model->bells = 0;
        model->text = TtyColor::PanelText;
        model->back = TtyColor::PanelBack;
    }
    plainBells = emulatorBells = 0;

    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        // 0 clears, 1 changes the colours, and the other 30 of the 32 values write text.
        const auto kind = in.ConsumeIntegralInRange<int>(0, 31);
        if (kind == 0) {
            plain.ClearAll();
            emulator.ClearAll();
            plainModel.ClearAll();
            emulatorModel.ClearAll();
        } else if (kind == 1) {
            // 0 to 17 spans the two panel colours and the sixteen standard ones.
            const auto text = static_cast<TtyColor>(in.ConsumeIntegralInRange<int>(0, 17));
            const auto back = static_cast<TtyColor>(in.ConsumeIntegralInRange<int>(0, 17));
            plain.SetColors(text, back);
            emulator.Screen().SetColors(text, back);
            plainModel.text = emulatorModel.text = text;
            plainModel.back = emulatorModel.back = back;
        } else {
            // Mostly text, so that rows fill, wrap and scroll within one input.
            const std::string chunk = in.ConsumeRandomLengthString(400);
            (void)plain.TakeDamage();
            // Recorded between taking the old damage and writing, so that the comparison is about
            // this write alone.
            const std::string before = ScreenCells(plain);
            const int cursorBefore = plain.CursorBufferRow();
            const uint64_t scrollsBefore = plain.ScrollCount();
            plain.Write(chunk.data(), chunk.size());
            CompareDamage(plain, before, cursorBefore, scrollsBefore);
            emulator.Process(chunk.data(), chunk.size());
            for (char c : chunk) {
                const auto code = static_cast<unsigned char>(c);
                plainModel.Put(code);
                // The emulator's handler turns 16 and 17 into printable arrows, while the plain
                // screen ignores them as control codes. The bytes 'a', 16, 'b' thus show as "ab"
                // on one and "a>b" on the other, which is why there are two models.
                emulatorModel.Put(code == 16 ? '>' : code == 17 ? '<' : code);
            }
        }
        CompareCursor("TtyScreen::Write", plain, plainBells, plainModel);
        CompareCursor("TAdTTYEmulator", emulator.Screen(), emulatorBells, emulatorModel);
    }
    // The cells once at the end: comparing 1000 rows after every step would cost most runs.
    CompareCells("TtyScreen::Write", plain, plainModel);
    CompareCells("TAdTTYEmulator", emulator.Screen(), emulatorModel);
    return 0;
}
