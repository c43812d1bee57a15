#pragma once
// The terminal panel as assistive technology sees it: role Terminal, named "Terminal" unless the
// panel has an accessible name of its own. Its text is the screen and history as ScreenText
// gives it (rows with something on them, blanks at a row's end cut, rows joined by '\n'); the
// caret is the teletype cursor; the mouse selection is its one selection, which may also be set
// through the interface. Read-only: setting the caret does nothing. The panel tells of changes
// (TAdTerminal::TellAssistiveTechnology) as removals, insertions and updates of the text.

#include <QAccessibleWidget>

class TAdTerminal;

class TerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TerminalAccessible(TAdTerminal* terminal);
    // For QAccessible::installFactory.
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
    TAdTerminal* Terminal() const;
};
