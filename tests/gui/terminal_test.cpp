// The terminal panel against a pseudo-terminal peer: activation, display, capture file,
// keyboard and mouse.

#include "Support.h"

#include "Ansi.h"
#include "ArrowCharacters.h"
#include "CellGrid.h"
#include "ComPort.h"
#include "Exceptions.h"
#include "PortReader.h"
#include "Terminal.h"
#include "TtyEmulator.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

std::string Trimmed(std::string_view row) {
    const size_t end = row.find_last_not_of(' ');
    return std::string(row.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The window's Esc handling, both as a shortcut and as an unhandled key.
class EscWindow : public QWidget {
public:
    int escKeys = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape)
            ++escKeys;
        QWidget::keyPressEvent(event);
    }
};

class TerminalTest : public ::testing::Test {
protected:
    TerminalTest() {
        prefix.LinkCom(1, peer.SlavePath());
        port.ComNumber = 1;
        port.Baud = 9600;
        emulator.OnProcessChar = ArrowsFor16And17;
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("Cancel"), &window);
        term = new TAdTerminal(&window);
        layout->addWidget(button);
        layout->addWidget(term, 1);
        term->SetComPort(&port);
        term->SetEmulator(&emulator);
        escShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
        QObject::connect(escShortcut, &QShortcut::activated, [this] { ++escShortcuts; });
        window.resize(700, 580);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    std::string Row(int screenRow) const {
        return Trimmed(emulator.Screen().RowText(TtyScreen::kHistoryRows + screenRow - 1));
    }

    void Activate() {
        term->SetActive(true);
        ASSERT_TRUE(WaitUntil([&] { return term->Registered(); }));
    }

    // The peer's bytes have reached the panel and been worked on.
    bool Shown(const std::string& bytes, int row, const std::string& rowText) {
        peer.Send(bytes);
        return WaitUntil([&] { return Row(row) == rowText; });
    }

    std::string WinName(const std::string& name) const { return prefix.WinDir("Data\\" + name); }
    std::string HostName(const std::string& name) const { return prefix.HostDir("Data/" + name); }

    std::string TypedBytes(const std::function<void()>& typing) {
        peer.Received();
        const size_t before = peer.Received().size();
        typing();
        // Typed keys are written at once or queued: wait for the queue, then for the line.
        EXPECT_TRUE(WaitUntil([&] { return port.OutBuffUsed() == 0; }) && peer.Settle());
        return peer.Received().substr(before);
    }

    ManualScheduler time; // outlives the panel, which may be given it
    PtyPeer peer;
    TestPrefix prefix;
    BoxWatcher watcher;
    TAdTTYEmulator emulator;
    TApdComPort port;
    EscWindow window;
    QPushButton* button = nullptr;
    TAdTerminal* term = nullptr;
    QShortcut* escShortcut = nullptr;
    int escShortcuts = 0;
};

TEST_F(TerminalTest, DesignDefaults) {
    EXPECT_FALSE(term->Active());
    EXPECT_EQ(term->Capture(), cmOff);
    EXPECT_EQ(term->CaptureFile(), "APROTERM.CAP");
    EXPECT_EQ(term->FontColor(), QColor(Qt::black));
    EXPECT_EQ(term->Color(), QColor(Qt::white));
    EXPECT_EQ(term->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(term->Emulator(), &emulator);
    EXPECT_FALSE(term->Registered());
}

TEST_F(TerminalTest, TheCellIsTheWidestCharacterOfThePanelFontInWholePixels) {
    const QSize cell = term->CellSize();
    ASSERT_TRUE(QFontInfo(term->font()).fixedPitch()) << term->font().family().toStdString();
    const QFontMetrics metrics(term->font());
    const QRawFont raw = QRawFont::fromFont(term->font());
    qreal widest = 0;
    int measured = 0;
    for (int code = 32; code < 256; ++code) {
        const QChar ch = FromAnsi(std::string(1, static_cast<char>(code))).at(0);
        if (!ch.isPrint() || !raw.supportsCharacter(ch))
            continue; // drawn from a fallback face, inside its cell
        const qreal advance =
            raw.advancesForGlyphIndexes(raw.glyphIndexesForString(QString(ch))).value(0).x();
        EXPECT_LE(advance, cell.width()) << "code " << code;
        widest = std::max(widest, advance);
        ++measured;
    }
    EXPECT_GT(measured, 90);
    EXPECT_GT(widest, cell.width() - 1);
    EXPECT_EQ(cell.height(), metrics.height() + std::max(0, metrics.leading()));
}

TEST_F(TerminalTest, AssistiveTechnologyReadsTheTextCaretAndSelection) {
    Activate();
    EXPECT_TRUE(Shown("CR1\r\n\x10 ok   \r\nTs", 3, "Ts"));
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(term);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->role(), QAccessible::Terminal);
    EXPECT_EQ(panel->text(QAccessible::Name), QStringLiteral("Terminal"));
    QAccessibleTextInterface* text = panel->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, -1), QStringLiteral("CR1\n> ok\nTs"));
    EXPECT_EQ(text->characterCount(), 11);
    EXPECT_EQ(text->cursorPosition(), 11);
    EXPECT_EQ(text->selectionCount(), 0);

    text->setSelection(0, 4, 8);
    EXPECT_EQ(term->SelectedText(), "> ok\r\n");
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(4, 8));
    const QRect first = text->characterRect(4);
    EXPECT_EQ(first.size(), term->CellSize());
    EXPECT_EQ(text->offsetAtPoint(first.center()), 4);
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
}

TEST_F(TerminalTest, ActivationIsServedAfterTheCallerAndOpensThePort) {
    term->SetActive(true);
    EXPECT_TRUE(term->Active());
    EXPECT_FALSE(term->Registered());
    EXPECT_FALSE(port.Open());
    ASSERT_TRUE(WaitUntil([&] { return term->Registered(); }));
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(Shown("ready\r\n", 1, "ready"));
}

TEST_F(TerminalTest, ActivatedAndDeactivatedInOneHandlerOpensThePortButRegistersNothing) {
    term->SetActive(true);
    term->ClearAll();
    term->SetActive(false);
    ASSERT_TRUE(WaitUntil([&] { return port.Open(); }));
    EXPECT_FALSE(term->Registered());
    ProbeReader probe;
    port.AddReader(&probe);
    peer.Send("unseen");
    ASSERT_TRUE(WaitUntil([&] { return probe.received == "unseen"; }));
    // A panel handed the bytes with the probe would have them on screen once its call has run.
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(Row(1), "");
    port.RemoveReader(&probe);
}

TEST_F(TerminalTest, PortThatCannotOpenGoesToTheExceptionBoxAndLeavesThePanelUnregistered) {
    prefix.LinkCom(7, prefix.Path() + "/no-such-device");
    port.ComNumber = 7;
    term->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return !watcher.boxes.empty(); }));
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "ie_BadId - Specified comport doesn't exist\nCOM7 is " + prefix.Path() +
                  "/dosdevices/com7 -> " + prefix.Path() +
                  "/no-such-device, which does not exist: check that the adapter is plugged in.");
    EXPECT_FALSE(term->Registered());
}

TEST_F(TerminalTest, BytesHandedOverBeforeTheRequestIsServedAreNeitherShownNorCaptured) {
    term->SetCaptureFile(WinName("early.txt"));
    term->SetCapture(cmOn);
    port.SetOpen(true);
    ProbeReader probe;
    port.AddReader(&probe);
    probe.onData = [this](const std::string&) { term->SetActive(true); };
    peer.Send("early");
    ASSERT_TRUE(WaitUntil([&] { return term->Registered(); }));
    probe.onData = nullptr;
    EXPECT_TRUE(Shown("late", 1, "late"));
    EXPECT_EQ(ReadFile(HostName("early.txt")), "late");
    port.RemoveReader(&probe);
}

// The capture is the feed's (TerminalFeedTest holds its rules); the panel hands it the port's
// bytes, shows them, tells a failed write in the default exception box once, and, deleted in the
// middle of the port's hand-over, leaves every byte it was handed in the file.
TEST_F(TerminalTest, ReceivedBytesAreShownInterpretedAndCapturedUnchanged) {
    term->SetCaptureFile(WinName("Vantrel.77.123.txt"));
    term->SetCapture(cmOn);
    Activate();
    const std::string bytes("abc\x10\x11\x07\r\nsecond\rS\nX\0\x7f\xe9", 22);
    EXPECT_TRUE(Shown(bytes, 3, " X\x7f\xe9"));
    EXPECT_EQ(Row(1), "abc><");
    EXPECT_EQ(Row(2), "Second");
    EXPECT_EQ(ReadFile(HostName("Vantrel.77.123.txt")), bytes);

    if (std::filesystem::exists("/dev/full")) {
        term->SetCapture(cmOff);
        term->SetCaptureFile("\\dev\\full");
        term->SetCapture(cmAppend);
        ASSERT_TRUE(term->CaptureFileOpen());
        EXPECT_TRUE(Shown("\r\none", 4, "one"));
        ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 1; }));
        EXPECT_EQ(watcher.boxes[0].text.toStdString(),
                  std::string("Cannot write to file \"/dev/full\". ") + std::strerror(ENOSPC) +
                      ".");
        EXPECT_TRUE(Shown("\r\ntwo", 5, "two"));
        ASSERT_TRUE(WaitForQueuedCalls()); // a second report, posted with the second write
        EXPECT_EQ(watcher.boxes.size(), 1u);
        term->SetCapture(cmOff);
    }

    term->SetCaptureFile(WinName("end.txt"));
    term->SetCapture(cmOn);
    ProbeReader probe;
    port.AddReader(&probe);
    probe.onData = [&](const std::string&) {
        delete term;
        term = nullptr;
        probe.onData = nullptr;
    };
    peer.Send("goodbye");
    ASSERT_TRUE(WaitUntil([&] { return term == nullptr; }));
    EXPECT_EQ(ReadFile(HostName("end.txt")), "goodbye");
    port.RemoveReader(&probe);
}

TEST_F(TerminalTest, DeactivationStopsShowingAndCapturingAtOnce) {
    term->SetCaptureFile(WinName("stop.txt"));
    term->SetCapture(cmOn);
    Activate();
    EXPECT_TRUE(Shown("one\r\n", 1, "one"));
    term->SetActive(false);
    EXPECT_FALSE(term->Registered());
    ProbeReader probe;
    port.AddReader(&probe);
    peer.Send("two");
    ASSERT_TRUE(WaitUntil([&] { return probe.received == "two"; }));
    ASSERT_TRUE(WaitForQueuedCalls()); // as a still registered panel would have shown them
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(ReadFile(HostName("stop.txt")), "one\r\n");
    port.RemoveReader(&probe);
}

TEST_F(TerminalTest, LongRunKeepsTheLastThousandRowsAndTheViewFollowsTheCursor) {
    term->SetCaptureFile(WinName("long.txt"));
    term->SetCapture(cmOn);
    Activate();
    std::string bytes;
    for (int n = 1; n <= 1200; ++n)
        bytes += "row " + std::to_string(n) + "\r\n";
    peer.Send(bytes);
    ASSERT_TRUE(WaitUntil([&] { return Row(44) == "row 1200"; }));
    EXPECT_EQ(Trimmed(emulator.Screen().RowText(0)), "row 202");
    EXPECT_EQ(ReadFile(HostName("long.txt")), bytes);
    ASSERT_TRUE(WaitUntil([&] {
        return term->verticalScrollBar()->value() == term->verticalScrollBar()->maximum();
    }));
}

TEST_F(TerminalTest, ClearAllBlanksScreenAndHistory) {
    Activate();
    EXPECT_TRUE(Shown("text\r\nmore", 2, "more"));
    term->ClearAll();
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(emulator.Screen().CursorRow(), 1);
    EXPECT_EQ(emulator.Screen().CursorCol(), 1);
}

TEST_F(TerminalTest, FontColourAppliesToTextAlreadyShown) {
    const PaintCounter painted(term->viewport(), [&] { return Row(1) == "#####"; });
    Activate();
    EXPECT_TRUE(Shown("#####", 1, "#####"));
    ASSERT_TRUE(WaitUntil([&] { return painted.paints > 0; })); // the batched repaint
    // Glyph edges are smoothed, so count pixels near the colour rather than equal to it.
    auto count = [&](const std::function<bool(const QColor&)>& near) {
        const QImage image = term->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += near(QColor(image.pixel(x, y)));
        return n;
    };
    auto dark = [](const QColor& c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; };
    auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 100 && c.blue() < 100; };
    EXPECT_GT(count(dark), 0);
    EXPECT_EQ(count(red), 0);
    term->SetFontColor(Qt::red);
    EXPECT_EQ(term->FontColor(), QColor(Qt::red));
    EXPECT_GT(count(red), 0);
    EXPECT_EQ(count(dark), 0);
    term->SetFontColor(Qt::black);
    EXPECT_EQ(count(red), 0);
}

// The screen scrolls under a view that follows the cursor: the picture is moved up and only what
// changed is painted, and what the window holds (its backing store, where the moved pixels are)
// is the picture of the whole view painted afresh, cursor and selection included, after each
// showing: scrolls by one row, by a few with text on them, by more rows than the view shows.
TEST_F(TerminalTest, TheWindowHoldsTheWholeViewsPictureAfterEachScroll) {
    term->SetScheduler(time);
    Activate();
    term->setFocus(); // the cursor cell is drawn
    std::string fill;
    for (int n = 1; n <= 60; ++n)
        fill += "line " + std::to_string(n) + "\r\n";
    EXPECT_TRUE(Shown(fill, 44, "line 60"));
    term->SelectOffsets(30, 60); // a selection that moves with its rows
    QBackingStore* store = window.backingStore();
    ASSERT_NE(store, nullptr);
    auto held = [&] {
        const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
        if (!image)
            return QImage();
        const QPoint at = term->viewport()->mapTo(&window, QPoint(0, 0));
        return image->copy(QRect(at, term->viewport()->size()))
            .convertToFormat(QImage::Format_RGB32);
    };
    auto fresh = [&] {
        return term->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto shownAndPainted = [&](const std::string& bytes, int row, const std::string& text) {
        if (!Shown(bytes, row, text))
            return false;
        time.Advance(2 * TerminalFeed::kLazyTimeDelay); // the batched showing
        return WaitUntil([&] { return held() == fresh(); });
    };
    ASSERT_FALSE(fresh().isNull());
    const struct {
        const char* name;
        std::string bytes;
        int row; // where the last text shows
        std::string text;
    } steps[] = {
        {"one row", "next\r\n", 44, "next"},
        {"three rows with text", "a\r\nb\r\nc\r\nstill typing", 45, "still typing"},
        {"more rows than the view", "\r" + std::string(80, '\n') + "far", 45, "far"},
    };
    for (const auto& step : steps)
        EXPECT_TRUE(shownAndPainted(step.bytes, step.row, step.text)) << step.name;
    ASSERT_FALSE(held().isNull()) << "the window keeps no picture of its own here";
}

// Text goes on screen in batches at most every tenth of a second, except right after the port
// has sent: the instrument is then busy answering, so the panel shows the answer at once.
TEST_F(TerminalTest, WhatArrivesAfterTheProgramSentIsPaintedAtOnce) {
    PaintCounter counter(term->viewport());
    Activate();
    EXPECT_TRUE(Shown("first", 1, "first"));
    ASSERT_TRUE(WaitUntil([&] { return counter.paints > 0; })); // the batched repaint
    port.Output("?");
    ASSERT_TRUE(peer.WaitFor("?"));
    counter.paints = 0;
    EXPECT_TRUE(Shown("\r\nanswer", 2, "answer"));
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
}

// A chunk that holds a reply and its prompt: the prompt handler's command goes out before the
// panel works on any of the chunk or paints, whether the prompt ends the chunk or comes in its
// middle. The panel shows and captures every byte in order once the answer has settled on the
// port's clock, and only then paints.
TEST_F(TerminalTest, ThePromptsCommandGoesOutBeforeThePanelWorksOnTheChunkOrPaints) {
    struct Case {
        const char* name;
        std::string chunk;
        int row; // where the chunk's last text shows
        std::string rowText;
    };
    const Case cases[] = {
        {"prompt at the end", "Ts?\r\nTS = 25/03/14,10:20:30.00 - Time stamp\r\n>", 3, ">"},
        {"prompt in the middle", "\r\nCR1\r\n>PS0 echo", 5, ">PS0 echo"},
    };
    port.SetScheduler(time);
    term->SetScheduler(time);
    term->SetCaptureFile(WinName("order.txt"));
    term->SetCapture(cmOn);
    PaintCounter counter(term->viewport());
    Activate();
    port.AddDataTrigger(">", false);
    uint64_t changesAtWrite = 0;
    int paintsAtWrite = -1;
    port.OnTriggerData = [&](TApdComPort* cp, uint16_t) {
        cp->Output("CMD\r");
        changesAtWrite = emulator.Screen().ChangeCount();
        paintsAtWrite = counter.paints;
    };
    std::string sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitForQueuedCalls());
        const uint64_t changesBefore = emulator.Screen().ChangeCount();
        counter.paints = 0;
        paintsAtWrite = -1;
        peer.Received();
        const size_t received = peer.Received().size();
        peer.Send(c.chunk);
        sent += c.chunk;
        ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() == received + 4; }));
        EXPECT_EQ(peer.Received().substr(received), "CMD\r");
        EXPECT_EQ(paintsAtWrite, 0);
        EXPECT_EQ(changesAtWrite, changesBefore) << "the panel worked on the chunk first";
        // Until the answer has settled the panel neither works nor paints.
        ASSERT_TRUE(WaitForQueuedCalls());
        EXPECT_TRUE(port.Answer().Due());
        EXPECT_EQ(emulator.Screen().ChangeCount(), changesBefore);
        EXPECT_EQ(counter.paints, 0);
        time.Advance(AnswerWait::kQuiet);
        EXPECT_FALSE(port.Answer().Due());
        EXPECT_TRUE(WaitUntil([&] { return Row(c.row) == c.rowText && counter.paints > 0; }))
            << Row(c.row) << ", " << counter.paints << " paints";
    }
    EXPECT_EQ(Row(2), "TS = 25/03/14,10:20:30.00 - Time stamp");
    EXPECT_EQ(Row(4), "CR1");
    EXPECT_EQ(ReadFile(HostName("order.txt")), sent);
}

// Otherwise received text goes on screen in batches: once a tenth of a second has passed since
// the last repaint, or at the next tick once more than 200 bytes wait.
TEST_F(TerminalTest, ReceivedTextIsPaintedInBatches) {
    term->SetScheduler(time);
    PaintCounter counter(term->viewport());
    Activate();
    ASSERT_TRUE(WaitForQueuedCalls());
    counter.paints = 0;
    EXPECT_TRUE(Shown("first", 1, "first"));
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(counter.paints, 0);
    time.Advance(100ms); // the first tick: not more than a tenth since the last repaint
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(counter.paints, 0);
    time.Advance(100ms);
    EXPECT_TRUE(WaitUntil([&] { return counter.paints > 0; }));

    counter.paints = 0;
    EXPECT_TRUE(Shown("\r\n" + std::string(250, 'x'), 5, std::string(10, 'x')));
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(counter.paints, 0);
    time.Advance(100ms);
    EXPECT_TRUE(WaitUntil([&] { return counter.paints > 0; }));
}

// Rows are drawn from the font's glyphs without laying text out: the picture is the one that
// drawing each character at its cell's origin gives.
TEST_F(TerminalTest, RowsLookAsEachCharacterDrawnAtItsCellsOrigin) {
    Activate();
    button->setFocus(); // no cursor cell
    const QSize cell = term->CellSize();
    const QFont font = term->font();
    const QFontMetrics metrics(font);
    const QRawFont raw = QRawFont::fromFont(font);
    // Every code whose character the panel font has, 40 to a row.
    std::string bytes;
    std::vector<std::string> rows(1);
    for (int code = 32; code < 256; ++code) {
        const std::string byte(1, static_cast<char>(code));
        const QString ch = FromAnsi(byte);
        if (!ch.at(0).isPrint() || !raw.supportsCharacter(ch.at(0)))
            continue;
        if (rows.back().size() == 40)
            rows.emplace_back();
        rows.back() += byte;
    }
    ASSERT_GT(rows.size(), 2u);
    for (const std::string& row : rows)
        bytes += row + "\r\n";
    peer.Send(bytes);
    ASSERT_TRUE(WaitUntil([&] { return Row(static_cast<int>(rows.size())) == rows.back(); }));
    const QImage shown = term->viewport()->grab().toImage();
    QImage expected(shown.size(), shown.format());
    expected.fill(Qt::white);
    QPainter painter(&expected);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t col = 0; col < rows[i].size(); ++col)
            painter.drawText(static_cast<int>(col) * cell.width(),
                             static_cast<int>(i) * cell.height() + metrics.ascent(),
                             FromAnsi(rows[i].substr(col, 1)));
    painter.end();
    EXPECT_TRUE(shown == expected);
}

// The panel in a font whose characters advance by a fraction of a pixel: the grid stays whole.
class TerminalGridTest : public TerminalTest {
protected:
    void SetUp() override {
        const std::optional<QFont> font = FractionalFont();
        if (!font)
            GTEST_SKIP() << "no font with a fractional advance";
        term->CellSize(); // the panel has chosen its own font: this one replaces it
        term->setFont(*font);
        cell = term->CellSize();
    }

    // The viewport's pixels in the band of a screen row; with `cursor`, the panel focused.
    QImage RowBand(int screenRow, bool cursor) {
        if (cursor)
            term->setFocus();
        else
            button->setFocus();
        const QImage view = term->viewport()->grab().toImage();
        const int y = (TtyScreen::kHistoryRows + screenRow - 1 - term->TopRow()) * cell.height();
        return view.copy(0, y, view.width(), cell.height());
    }

    QSize cell;
};

TEST_F(TerminalGridTest, TheCursorAfter79CharactersSitsRightOfTheLastOnesInk) {
    Activate();
    EXPECT_TRUE(Shown(std::string(79, 'M'), 1, std::string(79, 'M')));
    ASSERT_EQ(term->horizontalScrollBar()->value(), 0);
    const int inkRight = InkSpan(RowBand(1, false)).second;
    ASSERT_GT(inkRight, 0);
    const QImage withCursor = RowBand(1, true);
    // The block: the first column of pixels in the text colour from the band's top to its bottom.
    int block = -1;
    for (int x = 0; x < withCursor.width() && block < 0; ++x) {
        bool solid = true;
        for (int y = 0; y < withCursor.height() && solid; ++y)
            solid = withCursor.pixel(x, y) == qRgb(0, 0, 0);
        if (solid)
            block = x;
    }
    EXPECT_EQ(block, 79 * cell.width());
    EXPECT_GT(block, inkRight);
}

// From the first pixel of ink of the first character shown to the last pixel of the last:
// the clipboard gets exactly the characters seen, each row ending in CR LF.
TEST_F(TerminalGridTest, DraggingOverShownCharactersCopiesExactlyThem) {
    Activate();
    const std::string shown = "A12345678Z";
    const std::string row = std::string(60, ' ') + shown;
    EXPECT_TRUE(Shown(row + "\r\n" + row, 2, row));
    QApplication::clipboard()->clear();
    const int from = InkSpan(RowBand(1, false)).first;
    const int to = InkSpan(RowBand(2, false)).second + 1;
    auto middleOf = [&](int screenRow) {
        return (TtyScreen::kHistoryRows + screenRow - 1 - term->TopRow()) * cell.height() +
               cell.height() / 2;
    };
    QWidget* view = term->viewport();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(from, middleOf(1)));
    QTest::mouseMove(view, QPoint(to, middleOf(2)));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(to, middleOf(2)));
    const std::string expected = shown + std::string(10, ' ') + "\r\n" + row + "\r\n";
    EXPECT_EQ(term->SelectedText(), expected);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(TerminalGridTest, TheHorizontalScrollBarAppearsAsSoonAs80CellsDoNotFit) {
    QScrollBar* horizontal = term->horizontalScrollBar();
    const int frame = term->width() - term->viewport()->width();
    const int height = term->height();
    term->setMinimumSize(0, 0);
    window.layout()->removeWidget(term);
    term->resize(80 * cell.width() + frame, height);
    ASSERT_TRUE(WaitUntil([&] { return term->viewport()->width() == 80 * cell.width(); }));
    EXPECT_TRUE(WaitUntil([&] { return !horizontal->isVisible(); }));
    term->resize(80 * cell.width() + frame - 1, height);
    EXPECT_TRUE(WaitUntil([&] { return horizontal->isVisible(); }));
    EXPECT_EQ(horizontal->maximum(), 1);
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::string sent;
    const char16_t* text = nullptr; // what the keyboard layout makes of the key, when given
};

TEST_F(TerminalTest, KeysSendTheirCodesAndKeysWithoutACharacterSendNothing) {
    const KeyCase cases[] = {
        {"Enter sends CR alone", Qt::Key_Return, Qt::NoModifier, "\r"},
        {"keypad Enter sends CR", Qt::Key_Enter, Qt::KeypadModifier, "\r"},
        {"Backspace sends 127", Qt::Key_Backspace, Qt::NoModifier, "\x7f"},
        {"Tab sends 9", Qt::Key_Tab, Qt::NoModifier, "\t"},
        {"Esc sends 27", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
        {"a letter sends itself", Qt::Key_A, Qt::NoModifier, "a"},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", u"A"},
        {"accented letter sends its Windows-1252 code", Qt::Key_Eacute, Qt::NoModifier, "\xe9",
         u"\u00e9"},
        {"euro sign sends its Windows-1252 code", Qt::Key_unknown, Qt::NoModifier, "\x80",
         u"\u20ac"},
        {"digit", Qt::Key_7, Qt::NoModifier, "7"},
        {"space", Qt::Key_Space, Qt::NoModifier, " "},
        {"Ctrl+A sends 1", Qt::Key_A, Qt::ControlModifier, "\x01"},
        {"Ctrl+C without selection sends 3", Qt::Key_C, Qt::ControlModifier, "\x03"},
        {"Ctrl+Z sends 26", Qt::Key_Z, Qt::ControlModifier, "\x1a"},
        {"arrow sends nothing", Qt::Key_Up, Qt::NoModifier, ""},
        {"function key sends nothing", Qt::Key_F1, Qt::NoModifier, ""},
        {"Shift alone sends nothing", Qt::Key_Shift, Qt::ShiftModifier, ""},
        {"Delete sends nothing", Qt::Key_Delete, Qt::NoModifier, ""},
        {"Ctrl+Insert without selection sends nothing", Qt::Key_Insert, Qt::ControlModifier, ""},
    };
    port.SetOpen(true);
    term->setFocus();
    for (const KeyCase& c : cases) {
        EXPECT_EQ(TypedBytes([&] {
                      if (c.text)
                          QTest::sendKeyEvent(QTest::Click, term, c.key, QString::fromUtf16(c.text),
                                              c.modifiers);
                      else
                          QTest::keyClick(term, c.key, c.modifiers);
                  }),
                  c.sent)
            << c.name;
        EXPECT_TRUE(term->hasFocus()) << c.name;
    }
    EXPECT_EQ(escShortcuts, 0);
    EXPECT_EQ(window.escKeys, 0);
    EXPECT_EQ(Row(1), ""); // no local echo
}

// The three control codes made with Ctrl and a punctuation key, with the shifted key as a US
// layout gives it and with the unshifted key that makes it in terminals.
TEST_F(TerminalTest, CtrlWithCaretUnderscoreOrAtSendsThirtyThirtyOneOrZero) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        char sent;
    } cases[] = {
        {"Ctrl+^", Qt::Key_AsciiCircum, Qt::ControlModifier | Qt::ShiftModifier, 30},
        {"Ctrl+6", Qt::Key_6, Qt::ControlModifier, 30},
        {"Ctrl with the dead circumflex", Qt::Key_Dead_Circumflex, Qt::ControlModifier, 30},
        {"Ctrl+_", Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, 31},
        {"Ctrl+-", Qt::Key_Minus, Qt::ControlModifier, 31},
        {"Ctrl+@", Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier, 0},
        {"Ctrl+2", Qt::Key_2, Qt::ControlModifier, 0},
    };
    port.SetOpen(true);
    term->setFocus();
    for (const auto& c : cases) {
        // A NUL is the peer's own settling marker: wait for the byte itself instead.
        const size_t before = peer.Received().size();
        // With Ctrl held, layouts differ in the text they give: the key alone must decide.
        QTest::sendKeyEvent(QTest::Click, term, c.key, QString(), c.modifiers);
        ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() > before; })) << c.name;
        EXPECT_EQ(peer.Received().substr(before), std::string(1, c.sent)) << c.name;
    }
}

TEST_F(TerminalTest, EscStillReachesTheWindowWhenThePanelHasNoFocus) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_EQ(escShortcuts, 1);
}

TEST_F(TerminalTest, NothingIsTypedWhileThePortIsClosedOrThePanelDisabled) {
    term->setFocus();
    QTest::keyClicks(term, "closed");
    EXPECT_FALSE(port.Open());
    port.SetOpen(true);
    EXPECT_EQ(TypedBytes([&] { QTest::keyClicks(term, "open"); }), "open");
    term->setEnabled(false);
    EXPECT_EQ(TypedBytes([&] { QTest::keyClicks(term, "disabled"); }), "");
    EXPECT_TRUE(peer.Received().find("closed") == std::string::npos);
}

TEST_F(TerminalTest, DragSelectsAndCopiesRowsEndingInCrLf) {
    const PaintCounter painted(term->viewport(), [&] { return Row(2) == "second line"; });
    Activate();
    EXPECT_TRUE(Shown("hello world\r\nsecond line\r\n", 3, ""));
    // The view has settled where the batched repaint puts it.
    ASSERT_TRUE(WaitUntil([&] { return painted.paints > 0; }));
    QApplication::clipboard()->clear();
    const QSize cell = term->CellSize();
    const int top = term->TopRow();
    auto at = [&](int bufferRow, int col) {
        return QPoint(col * cell.width(), (bufferRow - top) * cell.height() + cell.height() / 2);
    };
    const int first = TtyScreen::kHistoryRows;
    QWidget* view = term->viewport();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at(first, 6));
    EXPECT_TRUE(term->hasFocus());
    QTest::mouseMove(view, at(first + 1, 3));
    QTest::mouseMove(view, at(first + 1, 6));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at(first + 1, 6));
    const std::string expected = "world" + std::string(69, ' ') + "\r\nsecond\r\n";
    EXPECT_EQ(term->SelectedText(), expected);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);

    QApplication::clipboard()->clear();
    EXPECT_EQ(TypedBytes([&] { QTest::keyClick(term, Qt::Key_C, Qt::ControlModifier); }), "");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
    QApplication::clipboard()->clear();
    EXPECT_EQ(TypedBytes([&] { QTest::keyClick(term, Qt::Key_Insert, Qt::ControlModifier); }), "");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(TerminalTest, AClickWithoutDragSelectsNothing) {
    Activate();
    EXPECT_TRUE(Shown("text", 1, "text"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(term->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(term->hasFocus());
    EXPECT_EQ(term->SelectedText(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

} // namespace
