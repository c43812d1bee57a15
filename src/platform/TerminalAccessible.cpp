/*
 * Answers assistive technology's questions about a panel and tells it what changed on the panel.
 * Queries go through AccessiblePanel to the panel's current ScreenText and selection, and no copy
 * of either is kept for them. Only the notices hold a copy, which they compare with the current
 * text at each telling. Offsets count the bytes of ScreenText's text, so they fit the converted
 * strings only as long as FromAnsi gives one QString unit per byte.
 */
#include "TerminalAccessible.h"

#include "Ansi.h"

#include <QAccessible>
#include <QWidget>

#include <algorithm>
#include <tuple>

void AccessibleNotices::Tell(QObject* panelWidget, const AccessiblePanel& panel) {
    // Leaves m_told as it was, so the first telling after a listener appears covers everything
    // changed since the last one told.
    if (!QAccessible::isActive())
        return;
    const ScreenText& now = panel.AccessibleText();
    for (const TextEdit& edit : Changes(m_told, now)) {
        if (edit.removed.empty()) {
            QAccessibleTextInsertEvent event(panelWidget, edit.offset, FromAnsi(edit.inserted));
            QAccessible::updateAccessibility(&event);
        } else if (edit.inserted.empty()) {
            QAccessibleTextRemoveEvent event(panelWidget, edit.offset, FromAnsi(edit.removed));
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextUpdateEvent event(panelWidget, edit.offset, FromAnsi(edit.removed),
                                             FromAnsi(edit.inserted));
            QAccessible::updateAccessibility(&event);
        }
    }
    // A changed text sends the caret even when its offset is the same number, since that number
    // may now stand for another place.
    if (now.Caret() != m_told.Caret() || now.Text() != m_told.Text()) {
        QAccessibleTextCursorEvent event(panelWidget, now.Caret());
        QAccessible::updateAccessibility(&event);
    }
    // Last, because both the edits and the caret test compare against the old text.
    m_told = now;
}

TerminalAccessible::TerminalAccessible(QWidget* widget, AccessiblePanel* panel)
    : QAccessibleWidget(widget, QAccessible::Terminal), m_panel(panel) {}

// The cast crosses from QObject to the unrelated AccessiblePanel base, so it needs the run-time
// type. Returning nullptr leaves the object to Qt's other factories.
QAccessibleInterface* TerminalAccessible::Create(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* panel = dynamic_cast<AccessiblePanel*>(object);
    return panel ? new TerminalAccessible(static_cast<QWidget*>(object), panel) : nullptr;
}

void* TerminalAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast picks the text interface's own base subobject; a void* from plain this would point
    // at the wrong one.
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
    if (selectionIndex != 0)
        return;
    std::tie(*startOffset, *endOffset) = m_panel->Selection().Offsets(m_panel->AccessibleText());
}

int TerminalAccessible::selectionCount() const {
    return m_panel->Selection().Empty() ? 0 : 1;
}

// With one selection at most, adding replaces the one there is.
void TerminalAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TerminalAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        m_panel->SelectOffsets(0, 0);
}

void TerminalAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        m_panel->SelectOffsets(startOffset, endOffset);
}

int TerminalAccessible::cursorPosition() const {
    return m_panel->AccessibleText().Caret();
}

void TerminalAccessible::setCursorPosition(int) {}

QString TerminalAccessible::text(int startOffset, int endOffset) const {
    const std::string& text = m_panel->AccessibleText().Text();
    const auto size = static_cast<int>(text.size());
    // The end is settled first, as the clamp below needs a limit of at least 0. With 10
    // characters, (12, -1) becomes (10, 10) and gives an empty string.
    if (endOffset < 0 || endOffset > size)
        endOffset = size;
    startOffset = std::clamp(startOffset, 0, endOffset);
    return FromAnsi(text.substr(static_cast<size_t>(startOffset),
                                static_cast<size_t>(endOffset - startOffset)));
}

int TerminalAccessible::characterCount() const {
    return static_cast<int>(m_panel->AccessibleText().Text().size());
}

QRect TerminalAccessible::characterRect(int offset) const {
    const auto [row, col] = m_panel->AccessibleText().Position(offset);
    return m_panel->CellRect({row, col});
}

// A point outside the view gives -1.
int TerminalAccessible::offsetAtPoint(const QPoint& point) const {
    const std::optional<CellPos> cell = m_panel->CellAt(point);
    return cell ? m_panel->AccessibleText().Offset(cell->row, cell->col) : -1;
}

void TerminalAccessible::scrollToSubstring(int startIndex, int) {
    m_panel->ScrollToRow(m_panel->AccessibleText().Position(startIndex).first);
}

// The whole text is one run without attributes, whichever offset is asked for: with 120
// characters, 0 to 120.
QString TerminalAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
