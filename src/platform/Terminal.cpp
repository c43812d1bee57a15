#include "Terminal.h"

#include "Ansi.h"
#include "Application.h"
#include "ComPort.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "QtScheduler.h"
#include "TerminalAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <array>

namespace {

constexpr auto kDragScrollInterval = std::chrono::milliseconds(50);

// "Terminal" at 12 pixels where the host has it; otherwise the system's fixed-pitch font at
// the same height, so that every cell is the same size.
QFont PanelFont() {
    // Looked up in the list of families: matching the font itself would load a fallback face
    // at start-up only to throw it away.
    if (QFontDatabase::families().contains(QStringLiteral("Terminal"), Qt::CaseInsensitive)) {
        QFont terminal(QStringLiteral("Terminal"));
        terminal.setPixelSize(12);
        return terminal;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setPixelSize(12);
    return fixed;
}

// What a cell's code looks like in the font; codes without a printable character show blank.
const std::array<QChar, 256>& Glyphs() {
    static const std::array<QChar, 256> glyphs = [] {
        std::array<QChar, 256> table{};
        for (int code = 0; code < 256; ++code) {
            const QChar ch = FromAnsi(std::string(1, static_cast<char>(code))).at(0);
            table[static_cast<size_t>(code)] = ch.isPrint() ? ch : QChar(u' ');
        }
        return table;
    }();
    return glyphs;
}

QColor StandardColor(TtyColor color) {
    switch (color) {
    case TtyColor::Black:
        return QColor(0x00, 0x00, 0x00);
    case TtyColor::Maroon:
        return QColor(0x80, 0x00, 0x00);
    case TtyColor::Green:
        return QColor(0x00, 0x80, 0x00);
    case TtyColor::Olive:
        return QColor(0x80, 0x80, 0x00);
    case TtyColor::Navy:
        return QColor(0x00, 0x00, 0x80);
    case TtyColor::Purple:
        return QColor(0x80, 0x00, 0x80);
    case TtyColor::Teal:
        return QColor(0x00, 0x80, 0x80);
    case TtyColor::Silver:
        return QColor(0xC0, 0xC0, 0xC0);
    case TtyColor::Gray:
        return QColor(0x80, 0x80, 0x80);
    case TtyColor::Red:
        return QColor(0xFF, 0x00, 0x00);
    case TtyColor::Lime:
        return QColor(0x00, 0xFF, 0x00);
    case TtyColor::Yellow:
        return QColor(0xFF, 0xFF, 0x00);
    case TtyColor::Blue:
        return QColor(0x00, 0x00, 0xFF);
    case TtyColor::Fuchsia:
        return QColor(0xFF, 0x00, 0xFF);
    case TtyColor::Aqua:
        return QColor(0x00, 0xFF, 0xFF);
    case TtyColor::White:
        return QColor(0xFF, 0xFF, 0xFF);
    case TtyColor::PanelText:
    case TtyColor::PanelBack:
        break;
    }
    return {};
}

void Beep() {
    QApplication::beep();
}

} // namespace

TAdTerminal::TAdTerminal(QWidget* parent) : QAbstractScrollArea(parent) {
    static const bool accessible = [] {
        QAccessible::installFactory(TerminalAccessible::Create);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_ownEmulator.Screen().OnBell = Beep;

    SetScheduler(QtScheduler());
    m_dragTimer.setInterval(kDragScrollInterval);
    connect(&m_dragTimer, &QTimer::timeout, this, [this] { DragScroll(); });

    // Choosing the font loads the font database: done from the event loop, once the window is
    // on its way to the screen, or earlier when something needs the cell size.
    QMetaObject::invokeMethod(
        this, [this] { EnsureFont(); }, Qt::QueuedConnection);
    UpdateScrollBars();
    verticalScrollBar()->setValue(TtyScreen::kHistoryRows);
}

void TAdTerminal::SetScheduler(Scheduler& scheduler) {
    m_scheduler = &scheduler;
    m_lazyAlarm = scheduler.NewAlarm([this] { LazyTick(); });
    m_lastRepaint = scheduler.GetClock().Now();
}

void TAdTerminal::EnsureFont() {
    if (m_fontChosen)
        return;
    m_fontChosen = true;
    setFont(PanelFont());
    UpdateMetrics();
    UpdateScrollBars();
    FollowCursor();
    viewport()->update();
}

QSize TAdTerminal::CellSize() {
    EnsureFont();
    return {m_cellWidth, m_cellHeight};
}

TAdTerminal::~TAdTerminal() {
    Unregister();
    // Bytes handed over but not yet worked on still belong in the file.
    if (m_capture == cmOn && m_file.IsOpen() && !m_queue.empty())
        (void)m_file.Write(m_queue.data(), m_queue.size());
}

void TAdTerminal::SetComPort(TApdComPort* port) {
    if (port == m_port)
        return;
    Unregister();
    if (m_port) {
        disconnect(m_port.data(), &TApdComPort::LineLostReport, this, nullptr);
        disconnect(m_port.data(), &TApdComPort::Opened, this, nullptr);
    }
    m_port = port;
    if (m_port) {
        connect(m_port.data(), &TApdComPort::LineLostReport, this, &TAdTerminal::LineLost,
                Qt::DirectConnection);
        connect(m_port.data(), &TApdComPort::Opened, this, &TAdTerminal::PortOpenedLater,
                Qt::DirectConnection);
    }
    if (m_active)
        QMetaObject::invokeMethod(
            this, [this] { ServeActivation(); }, Qt::QueuedConnection);
}

void TAdTerminal::PortOpenedLater() {
    // An activation that found the port unopenable (an adapter not yet plugged in) is served
    // when a later use opens it, so that the panel shows and captures the run that follows.
    if (m_activationWaits && m_active && !m_registered) {
        m_port->AddReader(this);
        m_registered = true;
    }
    m_activationWaits = false;
}

void TAdTerminal::LineLost(std::string& notes) {
    // The interrupted run's file keeps what came before the loss, and nothing of a later run.
    if (m_capture != cmOn)
        return;
    const bool saved = m_file.IsOpen();
    SetCapture(cmOff);
    if (saved)
        notes += "\rThe capture was saved as " + m_captureFile + ".";
}

void TAdTerminal::SetEmulator(TAdTTYEmulator* emulator) {
    if (!emulator)
        emulator = &m_ownEmulator;
    if (emulator == m_emulator)
        return;
    m_emulator = emulator;
    m_emulator->Screen().OnBell = Beep;
    m_selAnchor = m_selEnd = TextPos{};
    Refresh();
}

void TAdTerminal::SetActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        QMetaObject::invokeMethod(
            this, [this] { ServeActivation(); }, Qt::QueuedConnection);
    else
        Unregister();
    m_activationWaits = false;
}

void TAdTerminal::ServeActivation() {
    // Served once window creation is over and the panel is on screen: a box or the port's
    // dialog opened during window creation runs an event loop of its own, and opening the port
    // from in there would ask or fail a second time while the first is still open.
    if (!isVisible()) {
        m_activationAwaitsShow = true;
        return;
    }
    GuardedCall([this] {
        if (!m_port)
            return;
        m_activationWaits = true;
        m_port->EnsureOpen();
        m_activationWaits = false;
        if (m_active && !m_registered) {
            m_port->AddReader(this);
            m_registered = true;
        }
    });
}

void TAdTerminal::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (!m_activationAwaitsShow)
        return;
    m_activationAwaitsShow = false;
    QMetaObject::invokeMethod(
        this, [this] { ServeActivation(); }, Qt::QueuedConnection);
}

void TAdTerminal::Unregister() {
    if (m_registered && m_port)
        m_port->RemoveReader(this);
    m_registered = false;
}

void TAdTerminal::SetCapture(TAdCaptureMode mode) {
    if (mode == m_capture || (mode == cmAppend && m_capture == cmOn))
        return;
    // Bytes already handed to the panel belong to the mode they arrived in: into this file
    // when capture was on, not into the new file when it was off.
    ProcessQueue();
    if (m_capture == cmOn)
        m_file.Close();
    m_capture = mode == cmOff ? cmOff : cmOn;
    if (mode == cmOff)
        return;
    if (m_captureFile.empty())
        m_captureFile = kDefaultCaptureFile;
    m_writeErrorReported = false;
    const std::string path = HostPath(m_captureFile);
    if (mode == cmAppend)
        m_file.Append(path);
    else
        m_file.Create(path);
}

void TAdTerminal::SetCaptureFile(const std::string& name) {
    if (name == m_captureFile)
        return;
    if (m_capture == cmOff) {
        m_captureFile = name;
        return;
    }
    SetCapture(cmOff);
    m_captureFile = name;
    SetCapture(cmOn);
}

void TAdTerminal::SetFontColor(const QColor& color) {
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    viewport()->update();
}

void TAdTerminal::SetColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    viewport()->update();
}

void TAdTerminal::ClearAll() {
    m_emulator->ClearAll();
    m_selAnchor = m_selEnd = TextPos{};
    verticalScrollBar()->setValue(TtyScreen::kHistoryRows);
    Refresh();
}

void TAdTerminal::PortData(const char* bytes, size_t count) {
    m_queue.append(bytes, count);
    if (!m_processPosted)
        PostProcessing();
}

void TAdTerminal::PortSettled() {
    if (!m_queue.empty() && !m_processPosted)
        PostProcessing();
}

void TAdTerminal::PortSent() {
    m_repaintNext = true;
}

void TAdTerminal::PostProcessing() {
    m_processPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // While the instrument's answer is due the port says when it has settled.
            if (m_port && m_port->AnswerDue()) {
                m_processPosted = false;
                return;
            }
            ProcessQueue();
        },
        Qt::QueuedConnection);
}

void TAdTerminal::ProcessQueue() {
    // A call nested inside a running one (a box opened meanwhile) leaves the bytes to it.
    if (m_processing)
        return;
    m_processing = true;
    GuardedCall([this] {
        for (;;) {
            m_processPosted = false;
            if (m_queue.empty())
                break;
            m_batch.swap(m_queue);
            m_queue.clear();
            ProcessBatch(m_batch);
        }
    });
    m_processing = false;
    if (!m_queue.empty() && !m_processPosted)
        PostProcessing();
}

void TAdTerminal::ProcessBatch(const std::string& batch) {
    if (m_capture == cmOn && m_file.IsOpen() && !m_file.Write(batch.data(), batch.size()) &&
        !m_writeErrorReported) {
        m_writeErrorReported = true;
        ReportWriteError("Cannot write to file \"" + HostPathText(m_file.Path()) + "\". " +
                         m_file.LastError());
    }
    m_emulator->Process(batch.data(), batch.size(), csPort);
    m_bytesSinceRepaint += batch.size();
    // Right after a command has gone out the instrument is busy answering it, so a repaint
    // now cannot hold up its next prompt; otherwise repaints wait for the lazy timer.
    if (m_repaintNext) {
        m_repaintNext = false;
        Refresh();
        return;
    }
    if (!m_lazyAlarm->Active())
        m_lazyAlarm->Start(kLazyTimeDelay);
}

void TAdTerminal::ReportWriteError(const std::string& message) {
    // Told from an event of its own: a box opened here would let later bytes overtake.
    QMetaObject::invokeMethod(
        this, [message] { GuardedCall([&message] { throw EInOutError(message); }); },
        Qt::QueuedConnection);
}

void TAdTerminal::LazyTick() {
    if (Screen().ChangeCount() == m_paintedChanges)
        return; // a quiet tick ends the ticking
    m_lazyAlarm->Start(kLazyTimeDelay);
    const std::chrono::milliseconds now = m_scheduler->GetClock().Now();
    if (now - m_lastRepaint > kLazyTimeDelay || m_bytesSinceRepaint > kLazyByteDelay)
        Refresh();
}

void TAdTerminal::Refresh() {
    // The next lazy repaint comes a whole interval after this one, not at the old beat.
    if (m_lazyAlarm->Active())
        m_lazyAlarm->Start(kLazyTimeDelay);
    FollowCursor();
    viewport()->update();
    m_lastRepaint = m_scheduler->GetClock().Now();
    m_bytesSinceRepaint = 0;
    m_paintedChanges = Screen().ChangeCount();
    TellAssistiveTechnology();
}

const ScreenText& TAdTerminal::AccessibleText() const {
    if (m_textOf != &Screen() || m_textChanges != Screen().ChangeCount()) {
        m_text = ScreenText(Screen());
        m_textOf = &Screen();
        m_textChanges = Screen().ChangeCount();
    }
    return m_text;
}

void TAdTerminal::TellAssistiveTechnology() {
    // With the repaint, so at most as often; nothing at all while no assistive technology listens.
    if (!QAccessible::isActive())
        return;
    const ScreenText& now = AccessibleText();
    for (const TextEdit& edit : Changes(m_told, now)) {
        if (edit.removed.empty()) {
            QAccessibleTextInsertEvent event(this, edit.offset, FromAnsi(edit.inserted));
            QAccessible::updateAccessibility(&event);
        } else if (edit.inserted.empty()) {
            QAccessibleTextRemoveEvent event(this, edit.offset, FromAnsi(edit.removed));
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextUpdateEvent event(this, edit.offset, FromAnsi(edit.removed),
                                             FromAnsi(edit.inserted));
            QAccessible::updateAccessibility(&event);
        }
    }
    if (now.Caret() != m_told.Caret() || now.Text() != m_told.Text()) {
        QAccessibleTextCursorEvent event(this, now.Caret());
        QAccessible::updateAccessibility(&event);
    }
    m_told = now;
}

void TAdTerminal::SelectOffsets(int start, int end) {
    const ScreenText& text = AccessibleText();
    const auto [fromRow, fromCol] = text.Position(start);
    const auto [toRow, toCol] = text.Position(end);
    m_selAnchor = start == end ? TextPos{} : TextPos{fromRow, fromCol};
    m_selEnd = start == end ? TextPos{} : TextPos{toRow, toCol};
    viewport()->update();
}

void TAdTerminal::UpdateMetrics() {
    const QFontMetrics metrics(font());
    m_cellHeight = std::max(1, metrics.height() + std::max(0, metrics.leading()));
    m_ascent = metrics.ascent();
    m_rawFont = QRawFont::fromFont(font());
    m_glyphs.fill(CellGlyph{});
    if (QFontInfo(font()).fixedPitch()) {
        // Every glyph of a fixed-pitch font has the same advance. A code the font lacks is drawn
        // from a fallback face that may be wider: that is checked when the code is first drawn.
        m_cellWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
        return;
    }
    const auto& glyphs = Glyphs();
    int widest = 0;
    for (int code = 32; code < 256; ++code)
        widest = std::max(widest, metrics.horizontalAdvance(glyphs[static_cast<size_t>(code)]));
    m_cellWidth = std::max(1, widest);
    for (int code = 32; code < 256; ++code)
        GlyphOf(static_cast<uint8_t>(code));
}

const TAdTerminal::CellGlyph& TAdTerminal::GlyphOf(uint8_t code) {
    CellGlyph& glyph = m_glyphs[code];
    if (glyph.fit != GlyphFit::Unknown)
        return glyph;
    const QChar ch = Glyphs()[code];
    glyph.fit = QFontMetrics(font()).horizontalAdvance(ch) == m_cellWidth ? GlyphFit::Fits
                                                                          : GlyphFit::Alone;
    if (m_rawFont.isValid() && m_rawFont.supportsCharacter(ch)) {
        const QList<quint32> found = m_rawFont.glyphIndexesForString(QString(ch));
        if (found.size() == 1 && found[0] != 0) {
            glyph.index = found[0];
            glyph.advance = m_rawFont.advancesForGlyphIndexes(found).value(0).x();
        }
    }
    return glyph;
}

int TAdTerminal::VisibleRows() const {
    return std::max(1, viewport()->height() / m_cellHeight);
}

int TAdTerminal::VisibleColumns() const {
    return std::max(1, viewport()->width() / m_cellWidth);
}

int TAdTerminal::TopRow() const {
    return verticalScrollBar()->value();
}

void TAdTerminal::UpdateScrollBars() {
    const int rows = VisibleRows();
    const int columns = VisibleColumns();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, std::max(0, TtyScreen::kBufferRows - rows));
    vertical->setPageStep(rows);
    vertical->setSingleStep(1);
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, TtyScreen::kColumns - columns));
    horizontal->setPageStep(columns);
    horizontal->setSingleStep(1);
}

void TAdTerminal::FollowCursor() {
    const int row = Screen().CursorBufferRow();
    const int rows = VisibleRows();
    QScrollBar* vertical = verticalScrollBar();
    if (row < vertical->value())
        vertical->setValue(row);
    else if (row >= vertical->value() + rows)
        vertical->setValue(row - rows + 1);

    const int col = Screen().CursorCol() - 1;
    const int columns = VisibleColumns();
    QScrollBar* horizontal = horizontalScrollBar();
    if (col < horizontal->value())
        horizontal->setValue(col);
    else if (col >= horizontal->value() + columns)
        horizontal->setValue(col - columns + 1);
}

QColor TAdTerminal::ColorOf(TtyColor color) const {
    if (color == TtyColor::PanelText)
        return m_fontColor;
    if (color == TtyColor::PanelBack)
        return m_color;
    return StandardColor(color);
}

void TAdTerminal::paintEvent(QPaintEvent*) {
    EnsureFont();
    QPainter painter(viewport());
    painter.setFont(font());
    painter.fillRect(viewport()->rect(), m_color);

    const TtyScreen& screen = Screen();
    const auto& glyphs = Glyphs();
    const int top = TopRow();
    const int left = horizontalScrollBar()->value();
    const int lastRow = std::min(TtyScreen::kBufferRows - 1, top + VisibleRows());
    const int lastCol = std::min(TtyScreen::kColumns - 1, left + VisibleColumns());
    const int64_t scrolls = static_cast<int64_t>(screen.ScrollCount());
    const TextPos selFrom = std::min(m_selAnchor, m_selEnd);
    const TextPos selTo = std::max(m_selAnchor, m_selEnd);
    const bool showCursor = hasFocus();
    const QPalette& pal = palette();

    QList<quint32> runGlyphs;
    QList<QPointF> runPositions;
    for (int row = top; row <= lastRow; ++row) {
        const std::string_view text = screen.RowText(row);
        const TtyColor* fore = screen.RowTextColors(row);
        const TtyColor* back = screen.RowBackColors(row);
        const int y = (row - top) * m_cellHeight;
        const int64_t absRow = row + scrolls;
        int col = left;
        while (col <= lastCol) {
            // A run of cells drawn alike.
            QColor runFore;
            QColor runBack;
            const int start = col;
            bool runFits = true;
            bool allGlyphed = true; // every code has its glyph in the panel font
            qreal advance = 0;
            runGlyphs.resize(0);
            runPositions.resize(0);
            for (; col <= lastCol; ++col) {
                QColor cellFore = ColorOf(fore[col]);
                QColor cellBack = ColorOf(back[col]);
                if (TextPos{absRow, col} >= selFrom && TextPos{absRow, col + 1} <= selTo) {
                    cellFore = pal.color(QPalette::HighlightedText);
                    cellBack = pal.color(QPalette::Highlight);
                }
                if (showCursor && row == screen.CursorBufferRow() && col == screen.CursorCol() - 1)
                    std::swap(cellFore, cellBack);
                if (col == start) {
                    runFore = cellFore;
                    runBack = cellBack;
                } else if (cellFore != runFore || cellBack != runBack) {
                    break;
                }
                const auto code = static_cast<uint8_t>(text[static_cast<size_t>(col)]);
                const CellGlyph& glyph = GlyphOf(code);
                runFits = runFits && glyph.fit == GlyphFit::Fits;
                allGlyphed = allGlyphed && glyph.index != 0;
                if (runFits && allGlyphed) {
                    // Placed as text layout would place them: each after the one before. A blank
                    // (most of a row) leaves no ink: only its advance counts.
                    if (glyphs[code] != QLatin1Char(' ')) {
                        runGlyphs.append(glyph.index);
                        runPositions.append(QPointF(advance, 0));
                    }
                    advance += glyph.advance;
                }
            }
            const int cells = col - start;
            const int x = (start - left) * m_cellWidth;
            if (runBack != m_color)
                painter.fillRect(x, y, cells * m_cellWidth, m_cellHeight, runBack);
            painter.setPen(runFore);
            if (runFits && allGlyphed) {
                if (!runGlyphs.isEmpty()) {
                    QGlyphRun glyphRun;
                    glyphRun.setRawFont(m_rawFont);
                    glyphRun.setGlyphIndexes(runGlyphs);
                    glyphRun.setPositions(runPositions);
                    painter.drawGlyphRun(QPointF(x, y + m_ascent), glyphRun);
                }
                continue;
            }
            QString run;
            for (int c = start; c < col; ++c)
                run.append(glyphs[static_cast<uint8_t>(text[static_cast<size_t>(c)])]);
            if (runFits) {
                painter.drawText(x, y + m_ascent, run);
            } else {
                for (qsizetype i = 0; i < run.size(); ++i)
                    painter.drawText(x + static_cast<int>(i) * m_cellWidth, y + m_ascent,
                                     QString(run.at(i)));
            }
        }
    }
}

void TAdTerminal::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    FollowCursor();
}

void TAdTerminal::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_fontChosen) {
        UpdateMetrics();
        UpdateScrollBars();
        FollowCursor();
    }
    viewport()->update();
}

void TAdTerminal::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TAdTerminal::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TAdTerminal::scrollContentsBy(int, int) {
    viewport()->update();
}

bool TAdTerminal::event(QEvent* event) {
    // Keys go to the instrument, not to the window's shortcuts (Esc would click Cancel);
    // Alt combinations stay with the buttons' accelerators.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers();
        if (!(mods & Qt::AltModifier) || (mods & Qt::ControlModifier)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TAdTerminal::focusNextPrevChild(bool) {
    return false;
}

void TAdTerminal::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const int key = event->key();
    event->accept();

    if (((ctrl && !alt && key == Qt::Key_C) || (ctrl && key == Qt::Key_Insert)) && HasSelection()) {
        CopySelection();
        return;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        SendKey(13);
        return;
    case Qt::Key_Backspace:
        SendKey(127);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        SendKey(9);
        return;
    case Qt::Key_Escape:
        SendKey(27);
        return;
    case Qt::Key_Delete:
        return;
    default:
        break;
    }
    if (ctrl && !alt) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            SendKey(static_cast<char>(key - Qt::Key_A + 1));
        else if (key == Qt::Key_BracketLeft)
            SendKey(27);
        else if (key == Qt::Key_Backslash)
            SendKey(28);
        else if (key == Qt::Key_BracketRight)
            SendKey(29);
        else if (key == Qt::Key_Space)
            SendKey(' ');
        else if (key == Qt::Key_At || key == Qt::Key_2)
            SendKey(0);
        else if (key == Qt::Key_AsciiCircum || key == Qt::Key_Dead_Circumflex || key == Qt::Key_6)
            SendKey(30);
        else if (key == Qt::Key_Underscore || key == Qt::Key_Minus)
            SendKey(31);
        return;
    }
    if (alt && !ctrl) {
        event->ignore(); // accelerators, no character
        return;
    }
    for (char code : ToAnsi(event->text()))
        SendKey(code);
}

void TAdTerminal::SendKey(char code) {
    if (!m_port || !m_port->Open())
        return;
    GuardedCall([this, code] { m_port->Output(std::string(1, code)); });
}

TAdTerminal::TextPos TAdTerminal::PosAt(const QPoint& point) {
    EnsureFont();
    const int row = std::clamp(TopRow() + point.y() / m_cellHeight, 0, TtyScreen::kBufferRows - 1);
    const int x = point.x() + horizontalScrollBar()->value() * m_cellWidth;
    const int col = std::clamp((x + m_cellWidth / 2) / m_cellWidth, 0, TtyScreen::kColumns);
    return {row + static_cast<int64_t>(Screen().ScrollCount()), col};
}

void TAdTerminal::ExtendSelection(const QPoint& point) {
    const QRect area = viewport()->rect();
    const QPoint inside(std::clamp(point.x(), area.left(), area.right()),
                        std::clamp(point.y(), area.top(), area.bottom()));
    const TextPos pos = PosAt(inside);
    if (pos != m_selEnd) {
        m_selEnd = pos;
        viewport()->update();
    }
}

void TAdTerminal::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    m_selAnchor = m_selEnd = PosAt(event->position().toPoint());
    viewport()->update();
}

void TAdTerminal::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting)
        return;
    m_dragPoint = event->position().toPoint();
    ExtendSelection(m_dragPoint);
    if (viewport()->rect().contains(m_dragPoint))
        m_dragTimer.stop();
    else if (!m_dragTimer.isActive())
        m_dragTimer.start();
}

void TAdTerminal::DragScroll() {
    const QRect area = viewport()->rect();
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    if (m_dragPoint.y() < area.top())
        vertical->setValue(vertical->value() - 1);
    else if (m_dragPoint.y() > area.bottom())
        vertical->setValue(vertical->value() + 1);
    if (m_dragPoint.x() < area.left())
        horizontal->setValue(horizontal->value() - 1);
    else if (m_dragPoint.x() > area.right())
        horizontal->setValue(horizontal->value() + 1);
    ExtendSelection(m_dragPoint);
}

void TAdTerminal::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_dragTimer.stop();
    if (HasSelection())
        CopySelection();
}

std::string TAdTerminal::SelectedText() const {
    if (!HasSelection())
        return {};
    const TextPos from = std::min(m_selAnchor, m_selEnd);
    const TextPos to = std::max(m_selAnchor, m_selEnd);
    const int64_t scrolls = static_cast<int64_t>(Screen().ScrollCount());
    std::string text;
    for (int64_t absRow = from.row; absRow <= to.row; ++absRow) {
        const int first = absRow == from.row ? from.col : 0;
        const int last = absRow == to.row ? to.col : TtyScreen::kColumns;
        if (absRow == to.row && absRow > from.row && last == 0)
            break;
        const int64_t row = absRow - scrolls;
        if (row < 0 || row >= TtyScreen::kBufferRows)
            continue; // scrolled out of the history meanwhile
        text += Screen()
                    .RowText(static_cast<int>(row))
                    .substr(static_cast<size_t>(first), static_cast<size_t>(last - first));
        text += "\r\n";
    }
    return text;
}

void TAdTerminal::CopySelection() {
    const QString text = FromAnsi(SelectedText());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}
