#pragma once
// The terminal panel as assistive technology sees it: role Terminal, named "Terminal" unless the
// panel has an accessible name of its own. Its text is the screen and history as ScreenText
// gives it (rows with something on them, blanks at a row's end cut, rows joined by '\n'); the
// caret is the teletype cursor; the mouse selection is its one selection, which may also be set
// through the interface. Read-only: setting the caret does nothing.
//
// The panel widget offers itself through AccessiblePanel; any widget that does gets this
// interface from Create. AccessibleNotices tells assistive technology of the panel's changes
// as removals, insertions and updates of the text, and of the caret's moves.

#include "CellSelection.h"
#include "ScreenText.h"

#include <QAccessibleWidget>

#include <optional>

// What the panel offers assistive technology; the panel widget implements it.
class AccessiblePanel {
public:
    virtual const ScreenText& AccessibleText() const = 0;
    virtual const CellSelection& Selection() const = 0;
    virtual void SelectOffsets(int start, int end) = 0; // in AccessibleText(); equal: none
    virtual QRect CellRect(CellPos cell) = 0;           // on the screen (global coordinates)
    virtual std::optional<CellPos> CellAt(const QPoint& global) = 0; // none: outside the view
    virtual void ScrollToRow(int64_t row) = 0; // absolute row; nothing when it is in view

protected:
    ~AccessiblePanel() = default;
};

// Tells of what changed since it last told (at most as often as the panel repaints); nothing
// at all while no assistive technology listens.
class AccessibleNotices {
public:
    void Tell(QObject* panelWidget, const AccessiblePanel& panel);

private:
    ScreenText m_told; // the text as assistive technology was last told of it
};

class TerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    TerminalAccessible(QWidget* widget, AccessiblePanel* panel);
    // For QAccessible::installFactory: widgets that are an AccessiblePanel.
    static QAccessibleInterface* Create(const QString& className, QObject* object);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text which) const override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    AccessiblePanel* m_panel;
};
