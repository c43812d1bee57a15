#pragma once
// TAdTerminal: the terminal panel. Shows what a TApdComPort receives through a teletype
// emulator (a screen of 45 x 80 with history up to 1000 rows), sends typed characters to the
// port, and writes received bytes to a capture file.
//
// Receiving: registered as a reader, the panel copies each batch into its queue and works on
// it later on the user-interface thread (once the port's wait for an answer has settled, while
// one is due): the batch goes to the capture file (one write, when
// capture is on and a file is open), then through the emulator; repainting is batched
// (a 100 ms check; repaint after more than 100 ms or more than 200 bytes since the last one).
//
// Active := true posts an activation request; serving it opens the port if closed (a failure
// goes to the default exception box) and registers the panel if Active is still true. A request
// is served only once the panel is on screen, that is after window creation, when the message
// loop first runs: a dialog or box during window creation does not serve it.
// Active := false unregisters at once. Bytes queued before that are still shown. An activation
// that could not open the port is served when a later use (a button's wake-up) opens it.
//
// Capture (cmOff, cmOn; cmAppend opens the existing file at its end and becomes cmOn):
//   same value, or cmAppend while cmOn       nothing
//   any change                               queued bytes are handled first, in the old mode:
//                                            leaving cmOn writes them, entering it does not
//   entering cmOn / cmAppend                 mode recorded first; an empty name becomes
//                                            "APROTERM.CAP"; a file that cannot be created
//                                            raises EInOutError and leaves cmOn without a file
//   CaptureFile := other name, capture on    off, name taken, on again (new file)
//   CaptureFile := same name (exact)         nothing
//   the port's line is lost while cmOn       off at once (queued bytes written first); the
//                                            loss's message adds "The capture was saved as
//                                            <name>."
// Names are Windows-style; HostPath maps them. A failed write to the file is reported once
// per file through the default exception box; display goes on.
//
// Keyboard (focused and enabled, port open): Enter 13, Backspace 127, Tab 9, Esc 27, Ctrl with
// a letter its control code, Ctrl with [ \ ] 27 to 29, with ^ (or 6) 30, with _ (or -) 31, with
// @ (or 2) 0; other characters their Windows-1252 code; keys without a character send nothing;
// Ctrl+C / Ctrl+Insert copy when text is selected. No local echo.
// Mouse: a left drag selects (scrolling when leaving the panel), the release copies the rows,
// each ending in CR LF; a click takes the focus. Not a tab stop.
//
// Font: "Terminal" at 12 pixels where it exists, else the system's fixed-pitch font. It is chosen
// from the event loop (loading the font database does not hold up the window's first showing),
// or earlier by CellSize() or a paint. A fixed-pitch font gives the cell's width from one
// advance; a code drawn from a fallback face of another width is found when first drawn and
// drawn in its own cell. Other fonts: the widest of codes 32 to 255.

#include "CaptureFile.h"
#include "PortReader.h"
#include "Scheduler.h"
#include "ScreenText.h"
#include "TtyEmulator.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QRawFont>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

class TApdComPort;

enum TAdCaptureMode { cmOff, cmOn, cmAppend };

class TAdTerminal : public QAbstractScrollArea, private PortReader {
    Q_OBJECT
public:
    static constexpr const char* kDefaultCaptureFile = "APROTERM.CAP";
    static constexpr auto kLazyTimeDelay = std::chrono::milliseconds(100);
    static constexpr uint64_t kLazyByteDelay = 200;

    explicit TAdTerminal(QWidget* parent = nullptr);
    ~TAdTerminal() override;

    TApdComPort* ComPort() const { return m_port; }
    void SetComPort(TApdComPort* port);
    TAdTTYEmulator* Emulator() const { return m_emulator; }
    void SetEmulator(TAdTTYEmulator* emulator); // nullptr: the panel's own plain emulator

    bool Active() const { return m_active; }
    void SetActive(bool active);
    bool Registered() const { return m_registered; }

    TAdCaptureMode Capture() const { return m_capture; }
    void SetCapture(TAdCaptureMode mode);
    std::string CaptureFile() const { return m_captureFile; }
    void SetCaptureFile(const std::string& name);
    bool CaptureFileOpen() const { return m_file.IsOpen(); }

    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor& color);
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);

    void ClearAll();

    // The selection in Windows-1252 bytes, each row ending in CR LF; empty when none.
    std::string SelectedText() const;
    QSize CellSize();   // chooses the font first, if that has not happened yet
    int TopRow() const; // buffer row shown at the top of the view

    // The batched repaint's timer and clock (Qt's timers unless a test steps them).
    void SetScheduler(Scheduler& scheduler);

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

    // A point between cells: row in absolute rows (buffer row + scrolls so far), col 0..80.
    struct TextPos {
        int64_t row = 0;
        int col = 0;
        auto operator<=>(const TextPos&) const = default;
    };

    void PortData(const char* data, size_t size) override;
    void PortSent() override;
    void PortSettled() override;
    void LineLost(std::string& notes);
    void PortOpenedLater();
    void ServeActivation();
    void Unregister();
    void ProcessQueue();
    void ProcessBatch(const std::string& batch);
    void ReportWriteError(const std::string& message);
    void PostProcessing();
    void LazyTick();
    void Refresh();
    void TellAssistiveTechnology();
    void SelectOffsets(int start, int end); // in AccessibleText(); equal offsets: no selection
    enum class GlyphFit : uint8_t { Unknown, Fits, Alone };

    void EnsureFont();
    void UpdateMetrics();
    // How a code is drawn, looked up when it is first drawn.
    struct CellGlyph {
        GlyphFit fit =
            GlyphFit::Unknown; // Fits: its advance is the cell's width, it may share a run
        quint32 index = 0; // the panel font's own glyph; 0: none, drawn as text (fallback fonts)
        qreal advance = 0;
    };
    const CellGlyph& GlyphOf(uint8_t code);
    void UpdateScrollBars();
    void FollowCursor();
    void SendKey(char code);
    void CopySelection();
    bool HasSelection() const { return m_selAnchor != m_selEnd; }
    TextPos PosAt(const QPoint& point);
    void ExtendSelection(const QPoint& point);
    void DragScroll();
    int VisibleRows() const;
    int VisibleColumns() const;
    QColor ColorOf(TtyColor color) const;
    const TtyScreen& Screen() const { return m_emulator->Screen(); }

    QPointer<TApdComPort> m_port;
    TAdTTYEmulator m_ownEmulator;
    TAdTTYEmulator* m_emulator = &m_ownEmulator;
    bool m_active = false;
    bool m_registered = false;
    bool m_activationAwaitsShow = false;
    bool m_activationWaits = false; // served, but the port would not open

    TAdCaptureMode m_capture = cmOff;
    std::string m_captureFile = kDefaultCaptureFile;
    ::CaptureFile m_file;
    bool m_writeErrorReported = false;

    std::string m_queue; // received, not yet shown or captured
    bool m_processPosted = false;
    bool m_processing = false;
    std::string m_batch;

    QColor m_fontColor = Qt::black;
    QColor m_color = Qt::white;
    int m_cellWidth = 8;
    int m_cellHeight = 12;
    int m_ascent = 10;
    bool m_fontChosen = false;
    // Rows are drawn as glyph runs of the panel font: a fixed-pitch row needs no text layout,
    // which is most of the cost of a repaint.
    QRawFont m_rawFont;
    std::array<CellGlyph, 256> m_glyphs{};

    Scheduler* m_scheduler = nullptr;
    std::unique_ptr<Scheduler::Alarm> m_lazyAlarm; // ticks while the screen changes
    bool m_repaintNext = false;                    // the port has sent: repaint with the next batch
    std::chrono::milliseconds m_lastRepaint{0};
    uint64_t m_bytesSinceRepaint = 0;
    uint64_t m_paintedChanges = 0;

    TextPos m_selAnchor; // where the drag began
    TextPos m_selEnd;    // where it is now; either may come first
    bool m_selecting = false;
    QPoint m_dragPoint;
    QTimer m_dragTimer;

    mutable ScreenText m_text; // AccessibleText(), made again when the screen changed
    mutable const TtyScreen* m_textOf = nullptr;
    mutable uint64_t m_textChanges = 0;
    ScreenText m_told; // the text as assistive technology was last told of it
};
