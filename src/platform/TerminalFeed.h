#pragma once
// TerminalFeed: what the terminal panel does with received bytes, with no widget: a port reader
// that writes each batch to the capture file as it is handed over, queues it for the teletype
// emulator, and says when the screen is due to be shown.
//
// In: PortData (a batch: captured at once, then queued; worked on from the event loop, or at once
// by ProcessQueue), PortSent, the capture calls, LineLost (the port's OnLineLost), the answer
// wait to follow (ShowAfterAnswer).
// Out: the capture file, the emulator's screen, OnShow when the screen should be shown,
// OnWriteError when the file would not take a batch.
//
// Capture comes first: each batch goes to the file in one write in the read that brought it
// (PortReceived), before its hand-over and whatever holds that (a handler's box) or the screen
// later, so that a program ended abruptly leaves every byte it read in the file. Its hand-over
// (PortData) then writes only what was not written ahead; written-ahead bytes that turn out to
// come after the capture's end (the prompt that ends it, later ones) are taken back from the file
// as it ends. Bytes read while earlier ones wait unwritten (capture was off when they came) wait
// for their hand-over too, so the file keeps the order. A reader that is handed bytes it was not
// told of ahead (PortData alone) writes them as they are handed over. The emulator takes the queued batches in arrival
// order. A call nested inside a running ProcessQueue (a box opened by the character handler)
// leaves the bytes to the running one.
// Showing is batched: after a batch, a 100 ms tick shows the screen once more than 100 ms have
// passed since it was last shown or more than 200 bytes have been worked on since; a quiet tick
// (no change) ends the ticking. While the followed port's answer is due the emulator's work
// waits for it to settle (a prompt that came with the answer has had its command first); the
// first batch after PortSent is shown at once.
//
// Capture (cmOff, cmOn; cmAppend opens the existing file at its end and becomes cmOn):
//   same value, or cmAppend while cmOn       nothing
//   entering cmOn / cmAppend                 mode recorded first; an empty name becomes
//                                            "APROTERM.CAP"; a file that cannot be created
//                                            raises EInOutError and leaves cmOn without a file
//   leaving cmOn                             the file is closed; batches handed over before
//                                            are in it, later ones are not
//   CaptureFile := other name, capture on    off, name taken, on again (new file)
//   CaptureFile := same name (exact)         nothing
//   LineLost() while cmOn                    off at once; returns "\rThe capture was saved as
//                                            <name> (<host path>)." when a file was open (the
//                                            host path where it differs, ShownHostPath), else
//                                            ""; both names Unbroken, for the box
// Names are Windows-style; HostPath maps them. A failed write to the file is reported once per
// file to the owner (OnWriteError, the message), from an event of its own; the screen goes on.

#include "AnswerWait.h"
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
    // A failed write to the capture file: the owner tells the operator (the panel: the default
    // exception box). Called from the event loop, never while a batch is worked on.
    std::function<void(const std::string& message)> OnWriteError;

    // The batching's timer and clock (Qt's timers unless a test steps them).
    void SetScheduler(Scheduler& scheduler);
    // The wait whose answer the emulator's work lets go first (nullptr: none).
    void ShowAfterAnswer(AnswerWait* wait) { m_afterAnswer.Follow(wait); }

    void PortData(const char* data, size_t size) override;
    void PortSent() override;
    void PortJoined() override;
    void PortReceived(const char* data, size_t size) override;

private:
    void Capture(const char* data, size_t size);
    void EndCapture();
    void ScheduleProcessing();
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
    // Told of ahead of their hand-over, and of those the first m_written are in the file.
    size_t m_ahead = 0;
    size_t m_written = 0;

    std::string m_queue;          // captured, not yet through the emulator
    bool m_processPosted = false; // posted, or waiting for the answer to settle
    bool m_processing = false;
    std::string m_batch;

    Scheduler* m_scheduler = nullptr;
    std::unique_ptr<Scheduler::Alarm> m_lazyAlarm; // ticks while the screen changes
    bool m_showNext = false;                       // the port has sent: show the next batch
    AfterAnswer m_afterAnswer;
    std::chrono::milliseconds m_lastShown{0};
    uint64_t m_bytesSinceShown = 0;
    uint64_t m_shownChanges = 0;
};
