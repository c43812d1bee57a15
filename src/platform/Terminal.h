#pragma once
// TAdTerminal: the terminal panel, a thin widget over a TerminalFeed (queue, capture file,
// emulator, batched showing) and a CellPainter (rows onto the cell grid). Shows what a
// TApdComPort receives (a screen of 45 x 80 with history up to 1000 rows), sends typed
// characters to the port; the capture calls go to the feed, as its header tells.
//
// Active := true posts an activation request; serving it opens the port if closed (a failure
// goes to the default exception box) and registers the feed if Active is still true. A request
// is served only once the panel is on screen, that is after window creation, when the message
// loop first runs: a dialog or box during window creation does not serve it.
// Active := false unregisters at once. Bytes queued before that are still shown. An activation
// that could not open the port is served when a later use (a button's wake-up) opens it.
// The port's line loss goes to the feed (its capture closes; the note joins the loss's message).
//
// Showing: the rows the screen reports changed are repainted, the view follows the cursor and
// assistive technology is told of the change, when the feed says so.
//
// Keyboard (focused and enabled, port open): Enter 13, Backspace 127, Tab 9, Esc 27, Ctrl with
// a letter its control code, Ctrl with [ \ ] 27 to 29, with ^ (or 6) 30, with _ (or -) 31, with
// @ (or 2) 0; other characters their Windows-1252 code; keys without a character send nothing;
// Ctrl+C / Ctrl+Insert copy when text is selected. No local echo.
// Mouse: a left drag selects (scrolling when leaving the panel), the release copies the rows,
// each ending in CR LF; a click takes the focus. Not a tab stop. Painting, the cursor, the
// selection, hit-testing and the scroll range share the painter's whole-pixel cell grid.
//
// Font: "Terminal" at 12 pixels where it exists, else the system's fixed-pitch font. It is chosen
// from the event loop (loading the font database does not hold up the window's first showing),
// or earlier by CellSize() or a paint.

#include "CellPainter.h"
#include "Scheduler.h"
#include "ScreenText.h"
#include "TerminalFeed.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <string>

class TApdComPort;

class TAdTerminal : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TAdTerminal(QWidget* parent = nullptr);
    ~TAdTerminal() override;

    TApdComPort* ComPort() const { return m_port; }
    void SetComPort(TApdComPort* port);
    TAdTTYEmulator* Emulator() const { return m_feed.Emulator(); }
    void SetEmulator(TAdTTYEmulator* emulator); // nullptr: the panel's own plain emulator

    bool Active() const { return m_active; }
    void SetActive(bool active);
    bool Registered() const { return m_registered; }

    TAdCaptureMode Capture() const { return m_feed.Capture(); }
    void SetCapture(TAdCaptureMode mode) { m_feed.SetCapture(mode); }
    std::string CaptureFile() const { return m_feed.CaptureFile(); }
    void SetCaptureFile(const std::string& name) { m_feed.SetCaptureFile(name); }
    bool CaptureFileOpen() const { return m_feed.CaptureFileOpen(); }

    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor& color);
    QColor Color() const { return m_color; }

    void ClearAll();

    // The selection in Windows-1252 bytes, each row ending in CR LF; empty when none.
    std::string SelectedText() const;
    QSize CellSize();   // chooses the font first, if that has not happened yet
    int TopRow() const; // buffer row shown at the top of the view

    // The batched repaint's timer and clock (Qt's timers unless a test steps them).
    void SetScheduler(Scheduler& scheduler) { m_feed.SetScheduler(scheduler); }

    // The screen and history as assistive technology reads them (TerminalAccessible).
    const ScreenText& AccessibleText() const;

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TerminalAccessible;

    void PortOpenedLater();
    void ServeActivation();
    void Unregister();
    void Refresh() { m_feed.Show(); }
    void Shown();
    void TellAssistiveTechnology();
    void SelectOffsets(int start, int end); // in AccessibleText(); equal offsets: no selection
    void EnsureFont();
    void FontChosen();
    CellPainter::View View() const;
    void UpdateScrollBars();
    void FollowCursor();
    void SendKey(char code);
    void CopySelection();
    bool HasSelection() const { return m_selAnchor != m_selEnd; }
    void SetSelection(CellPos anchor, CellPos end);
    CellPos PosAt(const QPoint& point);
    void ExtendSelection(const QPoint& point);
    void DragScroll();
    int VisibleRows() const;
    int VisibleColumns() const;
    const TtyScreen& Screen() const { return m_feed.Screen(); }

    QPointer<TApdComPort> m_port;
    TerminalFeed m_feed;
    CellPainter m_cells;
    bool m_active = false;
    bool m_registered = false;
    bool m_activationAwaitsShow = false;
    bool m_activationWaits = false; // served, but the port would not open
    bool m_fontChosen = false;

    QColor m_fontColor = Qt::black;
    const QColor m_color = Qt::white;

    CellPos m_selAnchor; // where the drag began
    CellPos m_selEnd;    // where it is now; either may come first
    bool m_selecting = false;
    QPoint m_dragPoint;
    QTimer m_dragTimer;

    mutable ScreenText m_text; // AccessibleText(), made again when the screen changed
    mutable const TtyScreen* m_textOf = nullptr;
    mutable uint64_t m_textChanges = 0;
    ScreenText m_told; // the text as assistive technology was last told of it
};
