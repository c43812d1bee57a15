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
// that could not open the port is served when a later use (a button's wake-up) opens it. A
// network port that another use is connecting, or whose connection that use found failing, is
// not tried again: that use tells the operator, once (TApdComPort::EnsureOpenForReader).
// The port's line loss goes to the feed (its capture closes; the note joins the loss's message).
//
// Showing: when the feed says so, the view follows the cursor, the picture moves up by the rows
// the screen has scrolled since it was last shown (the window system copies those pixels; only
// the band left at the bottom is painted), the rows the screen reports changed are repainted,
// and assistive technology is told of the change. A picture painted in part at another scroll
// position meanwhile (an expose, a focus change) is painted whole at the next showing instead.
//
// Keyboard (focused and enabled, port open): as the key table (TerminalKeys.h) says, each byte
// sent on its own; keys passed on go to the window's accelerators. No local echo.
// Mouse: a left drag selects (CellSelection; scrolling when leaving the panel), the release
// copies the rows, each ending in CR LF; a click takes the focus. Not a tab stop. Painting, the cursor, the
// selection, hit-testing and the scroll range share the painter's whole-pixel cell grid.
//
// Font: "Terminal" at 12 pixels where it exists, else the system's fixed-pitch font. It is chosen
// from the event loop (loading the font database does not hold up the window's first showing),
// or earlier by CellSize() or a paint.

#include "CellPainter.h"
#include "CellSelection.h"
#include "Scheduler.h"
#include "ScreenText.h"
#include "TerminalAccessible.h"
#include "TerminalFeed.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

class TApdComPort;

class TAdTerminal : public QAbstractScrollArea, public AccessiblePanel {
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
    bool Registered() const { return m_activation == Activation::Registered; }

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

    // For assistive technology (TerminalAccessible).
    const ScreenText& AccessibleText() const override; // the screen and history
    const CellSelection& Selection() const override { return m_selection; }
    void SelectOffsets(int start, int end) override;
    QRect CellRect(CellPos cell) override;
    std::optional<CellPos> CellAt(const QPoint& global) override;
    void ScrollToRow(int64_t row) override;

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
    // Where the panel's activation stands; Active() is what the program asked for. A request
    // is posted through the event loop and served by ServeActivation.
    enum class Activation {
        Idle,         // no request waits (one may still be on its way through the event loop)
        AwaitingShow, // a request met the panel hidden: served once it is shown, Active or not
        AwaitingPort, // served while Active, the port would not open: registers when it opens
        Registered,   // the feed is the port's reader
    };

    void PostActivation();
    void PortOpenedLater();
    void ServeActivation();
    void Register();
    void Unregister();
    void ShowNow() { m_feed.Show(); }
    void RepaintChanges();
    void EnsureFont();
    void FontChosen();
    CellPainter::View View() const;
    void UpdateScrollBars();
    void FollowCursor();
    void SendKeys(const std::string& codes);
    void CopySelection();
    void Select(CellPos anchor, CellPos end);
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
    Activation m_activation = Activation::Idle;
    bool m_fontChosen = false;

    QColor m_fontColor = Qt::black;
    const QColor m_color = Qt::white;

    CellSelection m_selection;
    bool m_selecting = false;
    QPoint m_dragPoint;
    QTimer m_dragTimer;

    // The screen's ScrollCount() that the picture shows, and whether a paint since the last
    // showing drew rows at another one (the picture is then not one picture to move).
    uint64_t m_shownScrolls = 0;
    bool m_pictureMixed = false;

    mutable ScreenText m_text; // AccessibleText(), made again when the screen changed
    mutable const TtyScreen* m_textOf = nullptr;
    mutable uint64_t m_textChanges = 0;
    AccessibleNotices m_notices;
};
