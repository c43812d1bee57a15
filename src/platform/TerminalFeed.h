#pragma once
// TerminalFeed: what the terminal panel does with received bytes, with no widget: a port reader
// that queues each batch, writes it to the capture file and puts it through the teletype
// emulator, and says when the screen is due to be shown.
//
// In: PortData (a batch, queued; worked on from the event loop, or at once by ProcessQueue),
// PortSent, the capture calls, LineLost (the port's OnLineLost).
// Out: the emulator's screen, the capture file, OnShow when the screen should be shown.
//
// Each batch, in arrival order: one write to the capture file (when capture is on and a file
// is open), then the emulator. A call nested inside a running ProcessQueue (a box opened by the
// character handler) leaves the bytes to the running one.
// Showing is batched: after a batch, a 100 ms tick shows the screen once more than 100 ms have
// passed since it was last shown or more than 200 bytes have been worked on since; a quiet tick
// (no change) ends the ticking. After PortSent the work waits until PortSettled (the port's
// wait for the instrument's answer is over: a prompt that came with the answer has had its
// command), and that batch is shown at once. A feed taken off its port is given PortSettled.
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
//   LineLost() while cmOn                    off at once (queued bytes written first); returns
//                                            "\rThe capture was saved as <name> (<host path>)."
//                                            when a file was open (the host path where it
//                                            differs, ShownHostPath), else ""; both names
//                                            Unbroken, for the box
//   destroyed with capture on                queued bytes written, file closed
// Names are Windows-style; HostPath maps them. A failed write to the file is reported once per
// file through the default exception box, from an event of its own; the screen goes on.

#include "CaptureFile.h"
#include "PortReader.h"
#include "Scheduler.h"
#include "TtyEmulator.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TAdCaptureMode { cmOff, cmOn, cmAppend };

class TerminalFeed : public QObject, public PortReader {
public:
    static constexpr const char* kDefaultCaptureFile = "APROTERM.CAP";
    static constexpr auto kLazyTimeDelay = std::chrono::milliseconds(100);
    static constexpr uint64_t kLazyByteDelay = 200;

    TerminalFeed();
    ~TerminalFeed() override;

    TAdTTYEmulator* Emulator() const { return m_emulator; }
    void SetEmulator(TAdTTYEmulator* emulator); // nullptr: the feed's own plain emulator
    TtyScreen& Screen() const { return m_emulator->Screen(); }

    TAdCaptureMode Capture() const { return m_capture; }
    void SetCapture(TAdCaptureMode mode);
    std::string CaptureFile() const { return m_captureFile; }
    void SetCaptureFile(const std::string& name);
    bool CaptureFileOpen() const { return m_file.IsOpen(); }
    std::string LineLost();

    void ProcessQueue();
    // Shows the screen now (OnShow), and the batching starts over from here.
    void Show();
    std::function<void()> OnShow;

    // The batching's timer and clock (Qt's timers unless a test steps them).
    void SetScheduler(Scheduler& scheduler);

    void PortData(const char* data, size_t size) override;
    void PortSent() override;
    void PortSettled() override;

private:
    void PostProcessing();
    void ProcessBatch(const std::string& batch);
    void ReportWriteError(const std::string& message);
    void LazyTick();

    TAdTTYEmulator m_ownEmulator;
    TAdTTYEmulator* m_emulator = &m_ownEmulator;

    TAdCaptureMode m_capture = cmOff;
    std::string m_captureFile = kDefaultCaptureFile;
    ::CaptureFile m_file;
    bool m_writeErrorReported = false;

    std::string m_queue; // received, not yet shown or captured
    bool m_processPosted = false;
    bool m_processing = false;
    std::string m_batch;

    Scheduler* m_scheduler = nullptr;
    std::unique_ptr<Scheduler::Alarm> m_lazyAlarm; // ticks while the screen changes
    bool m_showNext = false;                       // the port has sent: show the next batch
    bool m_answerDue = false;                      // from PortSent to PortSettled
    std::chrono::milliseconds m_lastShown{0};
    uint64_t m_bytesSinceShown = 0;
    uint64_t m_shownChanges = 0;
};
