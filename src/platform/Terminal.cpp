#include "Terminal.h"

#include "Ansi.h"
#include "Application.h"
#include "ComPort.h"
#include "Exceptions.h"
#include "TerminalKeys.h"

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

// The key as the key table takes it: named keys, and the printable ASCII character that Qt's key
// code is for the others.
TermKeyPress KeyPress(const QKeyEvent& event) {
    // clang-format off
    static constexpr struct {
        int qt;
        TermKey key;
    } kNamed[] = {
        {Qt::Key_Return,          TermKey::Enter},
        {Qt::Key_Enter,           TermKey::Enter},
        {Qt::Key_Backspace,       TermKey::Backspace},
        {Qt::Key_Tab,             TermKey::Tab},
        {Qt::Key_Backtab,         TermKey::Tab},
        {Qt::Key_Escape,          TermKey::Escape},
        {Qt::Key_Delete,          TermKey::Delete},
        {Qt::Key_Insert,          TermKey::Insert},
        {Qt::Key_Dead_Circumflex, TermKey::DeadCircumflex},
    };
    // clang-format on
    TermKeyPress press;
    const int key = event.key();
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        press.key = TermKey::Character;
        press.character = static_cast<char>(key);
    }
    for (const auto& named : kNamed) {
        if (named.qt == key)
            press.key = named.key;
    }
    press.ctrl = event.modifiers() & Qt::ControlModifier;
    press.alt = event.modifiers() & Qt::AltModifier;
    press.text = ToAnsi(event.text());
    return press;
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
    // Every pixel of a paint's region is the cells' own (CellPainter paints whole rows, full
    // width): nothing under the viewport is painted first, and a scroll can copy its pixels.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_feed.Screen().OnBell = Beep;
    m_feed.OnShow = [this] { RepaintChanges(); };
    m_feed.OnWriteError = [](const std::string& message) {
        GuardedCall([&message] { throw EInOutError(message); });
    };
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
        PostActivation();
}

void TAdTerminal::PostActivation() {
    QMetaObject::invokeMethod(
        this, [this] { ServeActivation(); }, Qt::QueuedConnection);
}

void TAdTerminal::PortOpenedLater() {
    // An activation that found the port unopenable (an adapter not yet plugged in) is served
    // when a later use opens it, so that the panel shows and captures the run that follows.
    if (m_activation != Activation::AwaitingPort)
        return;
    if (m_active)
        Register();
    else
        m_activation = Activation::Idle;
}

void TAdTerminal::SetEmulator(TAdTTYEmulator* emulator) {
    TAdTTYEmulator* const before = m_feed.Emulator();
    m_feed.SetEmulator(emulator);
    if (m_feed.Emulator() == before)
        return;
    m_feed.Screen().OnBell = Beep;
    m_selection.Clear();
    m_pictureMixed = true; // another screen: every row
    ShowNow();
}

void TAdTerminal::SetActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (m_activation == Activation::AwaitingPort)
        m_activation = Activation::Idle;
    if (active)
        PostActivation();
    else
        Unregister();
}

void TAdTerminal::ServeActivation() {
    // Served once window creation is over and the panel is on screen: a box or the port's
    // dialog opened during window creation runs an event loop of its own, and opening the port
    // from in there would ask or fail a second time while the first is still open.
    if (!isVisible()) {
        if (m_activation != Activation::Registered)
            m_activation = Activation::AwaitingShow;
        return;
    }
    GuardedCall([this] {
        if (!m_port)
            return;
        // The port's Opened, from inside the opening or from a later use's, registers an
        // activation that awaits it.
        if (m_active && m_activation != Activation::Registered)
            m_activation = Activation::AwaitingPort;
        if (!m_port->EnsureOpenForReader())
            return; // another use tries (or has tried) the network port and tells its outcome
        if (m_activation == Activation::AwaitingPort)
            m_activation = Activation::Idle;
        if (m_active && m_activation != Activation::Registered)
            Register();
    });
}

void TAdTerminal::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (m_activation != Activation::AwaitingShow)
        return;
    m_activation = Activation::Idle;
    PostActivation();
}

void TAdTerminal::Register() {
    m_port->AddReader(&m_feed);
    m_activation = Activation::Registered;
}

void TAdTerminal::Unregister() {
    if (m_activation == Activation::Registered) {
        if (m_port)
            m_port->RemoveReader(&m_feed);
        m_activation = Activation::Idle;
    }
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
    m_selection.Clear();
    verticalScrollBar()->setValue(TtyScreen::kHistoryRows);
    ShowNow();
}

void TAdTerminal::RepaintChanges() {
    FollowCursor();
    // The rows moved up with the screen's scroll are copied, not painted again; the copy keeps
    // each row's band whole, glyphs reaching into a neighbour's band included.
    const uint64_t scrolled = Screen().ScrollCount() - m_shownScrolls;
    m_shownScrolls = Screen().ScrollCount();
    const int height = m_cells.Cell().height();
    if (m_pictureMixed || scrolled >= static_cast<uint64_t>(viewport()->height() / height + 1))
        viewport()->update();
    else if (scrolled > 0)
        viewport()->scroll(0, -static_cast<int>(scrolled) * height);
    m_pictureMixed = false;
    // A glyph may reach into the neighbouring rows: those are repainted too.
    const TtyScreen::RowRange rows = m_cells.Touched(m_feed.Screen().TakeDamage());
    if (!rows.Empty()) {
        const QRect band = m_cells.Band(View(), rows.first, rows.last);
        viewport()->update(band.intersected(viewport()->rect()));
    }
    m_notices.Tell(this, *this);
}

const ScreenText& TAdTerminal::AccessibleText() const {
    if (m_textOf != &Screen() || m_textChanges != Screen().ChangeCount()) {
        m_text = ScreenText(Screen());
        m_textOf = &Screen();
        m_textChanges = Screen().ChangeCount();
    }
    return m_text;
}

void TAdTerminal::SelectOffsets(int start, int end) {
    if (m_selection.SetOffsets(AccessibleText(), start, end))
        viewport()->update();
}

void TAdTerminal::Select(CellPos anchor, CellPos end) {
    if (m_selection.Set(anchor, end))
        viewport()->update();
}

QRect TAdTerminal::CellRect(CellPos cell) {
    const QSize size = CellSize();
    const int64_t viewRow = cell.row - static_cast<int64_t>(Screen().ScrollCount()) - TopRow();
    const QPoint topLeft((cell.col - horizontalScrollBar()->value()) * size.width(),
                         static_cast<int>(viewRow) * size.height());
    return {viewport()->mapToGlobal(topLeft), size};
}

std::optional<CellPos> TAdTerminal::CellAt(const QPoint& global) {
    const QPoint local = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(local))
        return std::nullopt;
    return PosAt(local);
}

void TAdTerminal::ScrollToRow(int64_t row) {
    const int64_t bufferRow = row - static_cast<int64_t>(Screen().ScrollCount());
    QScrollBar* vertical = verticalScrollBar();
    if (bufferRow < vertical->value() || bufferRow >= vertical->value() + vertical->pageStep())
        vertical->setValue(static_cast<int>(bufferRow));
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
    view.selFrom = m_selection.From();
    view.selTo = m_selection.To();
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
    if (Screen().ScrollCount() != m_shownScrolls)
        m_pictureMixed = true;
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
    event->accept();
    const TermKeyAction action = KeyAction(KeyPress(*event), !m_selection.Empty());
    switch (action.kind) {
    case TermKeyAction::Copy:
        CopySelection();
        return;
    case TermKeyAction::PassOn:
        event->ignore(); // accelerators, no character
        return;
    case TermKeyAction::Send:
        SendKeys(action.bytes);
        return;
    }
}

void TAdTerminal::SendKeys(const std::string& codes) {
    for (const char code : codes) {
        if (!m_port || !m_port->Open())
            return;
        GuardedCall([this, code] { m_port->Output(std::string(1, code)); });
    }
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
    Select(m_selection.Anchor(), PosAt(inside));
}

void TAdTerminal::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    const CellPos pos = PosAt(event->position().toPoint());
    Select(pos, pos);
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
    if (!m_selection.Empty())
        CopySelection();
}

std::string TAdTerminal::SelectedText() const {
    return m_selection.Text(Screen());
}

void TAdTerminal::CopySelection() {
    const QString text = FromAnsi(SelectedText());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}
