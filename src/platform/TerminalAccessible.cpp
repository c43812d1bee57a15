#include "TerminalAccessible.h"

#include "Ansi.h"
#include "ComPort.h"
#include "ScreenText.h"
#include "Terminal.h"

#include <QScrollBar>

#include <algorithm>

TerminalAccessible::TerminalAccessible(TAdTerminal* terminal)
    : QAccessibleWidget(terminal, QAccessible::Terminal) {}

QAccessibleInterface* TerminalAccessible::Create(const QString& className, QObject* object) {
    if (className == QLatin1String("TAdTerminal") && object && object->isWidgetType())
        return new TerminalAccessible(static_cast<TAdTerminal*>(object));
    return nullptr;
}

TAdTerminal* TerminalAccessible::Terminal() const {
    return static_cast<TAdTerminal*>(widget());
}

void* TerminalAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TerminalAccessible::text(QAccessible::Text which) const {
    QString text = QAccessibleWidget::text(which);
    if (which == QAccessible::Name && text.isEmpty())
        text = QStringLiteral("Terminal");
    return text;
}

QAccessible::State TerminalAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void TerminalAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    const TAdTerminal* terminal = Terminal();
    if (selectionIndex != 0 || !terminal->HasSelection())
        return;
    const ScreenText& shown = terminal->AccessibleText();
    const auto from = std::min(terminal->m_selAnchor, terminal->m_selEnd);
    const auto to = std::max(terminal->m_selAnchor, terminal->m_selEnd);
    *startOffset = shown.Offset(from.row, from.col);
    *endOffset = shown.Offset(to.row, to.col);
}

int TerminalAccessible::selectionCount() const {
    return Terminal()->HasSelection() ? 1 : 0;
}

void TerminalAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TerminalAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        Terminal()->SelectOffsets(0, 0);
}

void TerminalAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        Terminal()->SelectOffsets(startOffset, endOffset);
}

int TerminalAccessible::cursorPosition() const {
    return Terminal()->AccessibleText().Caret();
}

void TerminalAccessible::setCursorPosition(int) {}

QString TerminalAccessible::text(int startOffset, int endOffset) const {
    const std::string& text = Terminal()->AccessibleText().Text();
    const auto size = static_cast<int>(text.size());
    if (endOffset < 0 || endOffset > size)
        endOffset = size;
    startOffset = std::clamp(startOffset, 0, endOffset);
    return FromAnsi(text.substr(static_cast<size_t>(startOffset),
                                static_cast<size_t>(endOffset - startOffset)));
}

int TerminalAccessible::characterCount() const {
    return static_cast<int>(Terminal()->AccessibleText().Text().size());
}

QRect TerminalAccessible::characterRect(int offset) const {
    TAdTerminal* terminal = Terminal();
    const auto [row, col] = terminal->AccessibleText().Position(offset);
    const QSize cell = terminal->CellSize();
    const int64_t viewRow =
        row - static_cast<int64_t>(terminal->Screen().ScrollCount()) - terminal->TopRow();
    const QPoint topLeft((col - terminal->horizontalScrollBar()->value()) * cell.width(),
                         static_cast<int>(viewRow) * cell.height());
    return {terminal->viewport()->mapToGlobal(topLeft), cell};
}

int TerminalAccessible::offsetAtPoint(const QPoint& point) const {
    TAdTerminal* terminal = Terminal();
    const QPoint local = terminal->viewport()->mapFromGlobal(point);
    if (!terminal->viewport()->rect().contains(local))
        return -1;
    const auto pos = terminal->PosAt(local);
    return terminal->AccessibleText().Offset(pos.row, pos.col);
}

void TerminalAccessible::scrollToSubstring(int startIndex, int) {
    TAdTerminal* terminal = Terminal();
    const int64_t row = terminal->AccessibleText().Position(startIndex).first -
                        static_cast<int64_t>(terminal->Screen().ScrollCount());
    QScrollBar* vertical = terminal->verticalScrollBar();
    if (row < vertical->value() || row >= vertical->value() + vertical->pageStep())
        vertical->setValue(static_cast<int>(row));
}

QString TerminalAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
