#include "Terminal.h"

#include "Ansi.h"
#include "Application.h"
#include "ComPort.h"
#include "TerminalAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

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
    m_feed.Screen().OnBell = Beep;
    m_feed.OnShow = [this] { Shown(); };
    m_cells.SetColors(m_fontColor, m_color);

    m_dragTimer.setInterval(kDragScrollInterval);
    connect(&m_dragTimer, &QTimer::timeout, this, [this] { DragScroll(); });

    // Choosing the font loads the font database: done from the event loop, once the window is
    // on its way to the screen, or earlier when something needs the cell size.
    QMetaObject::invokeMethod(
        this, [this] { EnsureFont(); }, Qt::QueuedConnection);
    UpdateScrollBars();
    verticalScrollBar()->setValue(TtyScreen::kHistoryRows);
}

TAdTerminal::~TAdTerminal() {
    Unregister();
    if (m_port)
        m_port->OnLineLost = nullptr;
}

void TAdTerminal::EnsureFont() {
    if (m_fontChosen)
        return;
    setFont(PanelFont());
    m_fontChosen = true;
    FontChosen();
}

void TAdTerminal::FontChosen() {
    m_cells.SetFont(font());
    UpdateScrollBars();
    FollowCursor();
    viewport()->update();
}

QSize TAdTerminal::CellSize() {
    EnsureFont();
    return m_cells.Cell();
}

void TAdTerminal::SetComPort(TApdComPort* port) {
    if (port == m_port)
        return;
    Unregister();
    if (m_port) {
        m_port->OnLineLost = nullptr;
        disconnect(m_port.data(), &TApdComPort::Opened, this, nullptr);
    }
    m_port = port;
    // The screen is shown after the port's answers, as the window's values are.
    m_feed.ShowAfterAnswer(m_port ? &m_port->Answer() : nullptr);
    if (m_port) {
        m_port->OnLineLost = [this] { return m_feed.LineLost(); };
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
        m_port->AddReader(&m_feed);
        m_registered = true;
    }
    m_activationWaits = false;
}

void TAdTerminal::SetEmulator(TAdTTYEmulator* emulator) {
    TAdTTYEmulator* const before = m_feed.Emulator();
    m_feed.SetEmulator(emulator);
    if (m_feed.Emulator() == before)
        return;
    m_feed.Screen().OnBell = Beep;
    m_selAnchor = m_selEnd = CellPos{};
    viewport()->update(); // another screen: every row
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
            m_port->AddReader(&m_feed);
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
        m_port->RemoveReader(&m_feed);
    m_registered = false;
}

void TAdTerminal::SetFontColor(const QColor& color) {
    if (color == m_fontColor)
        return;
    m_fontColor = color;
    m_cells.SetColors(m_fontColor, m_color);
    viewport()->update();
}

void TAdTerminal::ClearAll() {
    m_feed.Emulator()->ClearAll();
    m_selAnchor = m_selEnd = CellPos{};
    verticalScrollBar()->setValue(TtyScreen::kHistoryRows);
    Refresh();
}

void TAdTerminal::Shown() {
    FollowCursor();
    // A glyph may reach into the neighbouring rows: those are repainted too.
    const TtyScreen::RowRange rows = m_cells.Touched(m_feed.Screen().TakeDamage());
    if (!rows.Empty()) {
        const QRect band = m_cells.Band(View(), rows.first, rows.last);
        viewport()->update(band.intersected(viewport()->rect()));
    }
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
    if (start == end)
        SetSelection({}, {});
    else
        SetSelection({fromRow, fromCol}, {toRow, toCol});
}

void TAdTerminal::SetSelection(CellPos anchor, CellPos end) {
    if (anchor == m_selAnchor && end == m_selEnd)
        return;
    m_selAnchor = anchor;
    m_selEnd = end;
    viewport()->update();
}

int TAdTerminal::VisibleRows() const {
    return m_cells.Rows(viewport()->size());
}

int TAdTerminal::VisibleColumns() const {
    return m_cells.Columns(viewport()->size());
}

int TAdTerminal::TopRow() const {
    return verticalScrollBar()->value();
}

CellPainter::View TAdTerminal::View() const {
    CellPainter::View view;
    view.size = viewport()->size();
    view.topRow = TopRow();
    view.leftCol = horizontalScrollBar()->value();
    view.selFrom = std::min(m_selAnchor, m_selEnd);
    view.selTo = std::max(m_selAnchor, m_selEnd);
    view.cursor = hasFocus();
    view.highlight = palette().color(QPalette::Highlight);
    view.highlightedText = palette().color(QPalette::HighlightedText);
    return view;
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

void TAdTerminal::paintEvent(QPaintEvent* event) {
    EnsureFont();
    QPainter painter(viewport());
    const CellPainter::View view = View();
    const QSize cell = m_cells.Cell();
    const QRect area = event->rect();
    m_cells.Paint(painter, Screen(), view, view.topRow + area.top() / cell.height(),
                  view.topRow + area.bottom() / cell.height());
}

void TAdTerminal::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    FollowCursor();
}

void TAdTerminal::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_fontChosen)
        FontChosen();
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

CellPos TAdTerminal::PosAt(const QPoint& point) {
    EnsureFont();
    const QSize cell = m_cells.Cell();
    const int row = std::clamp(TopRow() + point.y() / cell.height(), 0, TtyScreen::kBufferRows - 1);
    // The boundary between cells nearest the point.
    const int x = point.x() + horizontalScrollBar()->value() * cell.width();
    const int col = std::clamp((x + cell.width() / 2) / cell.width(), 0, TtyScreen::kColumns);
    return {row + static_cast<int64_t>(Screen().ScrollCount()), col};
}

void TAdTerminal::ExtendSelection(const QPoint& point) {
    const QRect area = viewport()->rect();
    const QPoint inside(std::clamp(point.x(), area.left(), area.right()),
                        std::clamp(point.y(), area.top(), area.bottom()));
    SetSelection(m_selAnchor, PosAt(inside));
}

void TAdTerminal::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    const CellPos pos = PosAt(event->position().toPoint());
    SetSelection(pos, pos);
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
    const CellPos from = std::min(m_selAnchor, m_selEnd);
    const CellPos to = std::max(m_selAnchor, m_selEnd);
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
