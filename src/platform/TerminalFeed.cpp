#include "TerminalFeed.h"

#include "Application.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "QtScheduler.h"
#include "Strings.h"

#include <algorithm>

TerminalFeed::TerminalFeed() {
    SetScheduler(QtScheduler());
}

TerminalFeed::~TerminalFeed() = default;

void TerminalFeed::SetScheduler(Scheduler& scheduler) {
    m_scheduler = &scheduler;
    m_lazyAlarm = scheduler.NewAlarm([this] { LazyTick(); });
    m_lastShown = scheduler.GetClock().Now();
}

void TerminalFeed::SetEmulator(TAdTTYEmulator* emulator) {
    m_emulator = emulator ? emulator : &m_ownEmulator;
}

void TerminalFeed::SetCapture(TAdCaptureMode mode) {
    if (mode == m_capture || (mode == cmAppend && m_capture == cmOn))
        return;
    if (m_capture == cmOn)
        EndCapture();
    m_capture = mode == cmOff ? cmOff : cmOn;
    if (mode == cmOff)
        return;
    if (m_captureFile.empty())
        m_captureFile = kDefaultCaptureFile;
    m_writeErrorReported = false;
    const std::string path = HostPath(m_captureFile);
    if (mode == cmAppend)
        m_file.Append(path);
    else
        m_file.Create(path);
}

void TerminalFeed::SetCaptureFile(const std::string& name) {
    if (name == m_captureFile)
        return;
    if (m_capture == cmOff) {
        m_captureFile = name;
        return;
    }
    SetCapture(cmOff);
    m_captureFile = name;
    SetCapture(cmOn);
}

std::string TerminalFeed::LineLost() {
    // The interrupted run's file keeps what came before the loss, and nothing of a later run.
    if (m_capture != cmOn)
        return {};
    const bool saved = m_file.IsOpen();
    SetCapture(cmOff);
    if (!saved)
        return {};
    // The host's name beside the Windows one: the file is looked for on this computer.
    const std::string host = ShownHostPath(m_captureFile);
    return "\rThe capture was saved as " + Unbroken(m_captureFile) +
           (host == m_captureFile ? std::string() : " (" + Unbroken(host) + ")") + ".";
}

void TerminalFeed::PortJoined() {
    // A new stream: bytes written ahead of a hand-over that never came are not the capture's.
    if (m_capture == cmOn && m_written > 0)
        (void)m_file.TakeBack(m_written);
    m_ahead = m_written = 0;
}

void TerminalFeed::PortReceived(const char* bytes, size_t count) {
    const bool inOrder = m_written == m_ahead;
    m_ahead += count;
    if (!inOrder || m_capture != cmOn || !m_file.IsOpen())
        return;
    Capture(bytes, count);
    m_written += count;
}

void TerminalFeed::PortData(const char* bytes, size_t count) {
    const size_t written = std::min(count, m_written);
    m_written -= written;
    m_ahead -= std::min(count, m_ahead);
    Capture(bytes + written, count - written);
    m_queue.append(bytes, count);
    if (!m_processPosted)
        ScheduleProcessing();
}

void TerminalFeed::PortSent() {
    m_showNext = true;
}

// Bytes written ahead that come after the end are the next capture's, or none's.
void TerminalFeed::EndCapture() {
    if (m_written > 0)
        (void)m_file.TakeBack(m_written);
    m_written = 0;
    m_file.Close();
}

void TerminalFeed::Capture(const char* data, size_t size) {
    if (size == 0 || m_capture != cmOn || !m_file.IsOpen() || m_file.Write(data, size) ||
        m_writeErrorReported)
        return;
    m_writeErrorReported = true;
    ReportWriteError("Cannot write to file \"" + ShownHostFile(m_file.Path()) + "\". " +
                     m_file.LastError());
}

// Posted at once when no answer is due; otherwise once it has settled. Posting while it is due
// would only wake the loop for nothing, on the way from the prompt to its command.
void TerminalFeed::ScheduleProcessing() {
    m_processPosted = true;
    m_afterAnswer.Run([this] { PostProcessing(); });
}

void TerminalFeed::PostProcessing() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A command sent since: its answer comes first again.
            const AnswerWait* wait = m_afterAnswer.Followed();
            if (wait && wait->Due()) {
                ScheduleProcessing();
                return;
            }
            ProcessQueue();
        },
        Qt::QueuedConnection);
}

void TerminalFeed::ProcessQueue() {
    if (m_processing)
        return;
    m_processing = true;
    GuardedCall([this] {
        for (;;) {
            m_processPosted = false;
            if (m_queue.empty())
                break;
            m_batch.swap(m_queue);
            m_queue.clear();
            ProcessBatch(m_batch);
        }
    });
    m_processing = false;
    if (!m_queue.empty() && !m_processPosted)
        ScheduleProcessing();
}

void TerminalFeed::ProcessBatch(const std::string& batch) {
    m_emulator->Process(batch.data(), batch.size(), csPort);
    m_bytesSinceShown += batch.size();
    if (m_showNext) {
        m_showNext = false;
        Show();
        return;
    }
    if (!m_lazyAlarm->Active())
        m_lazyAlarm->Start(kLazyTimeDelay);
}

void TerminalFeed::ReportWriteError(const std::string& message) {
    // Told from an event of its own: a box opened here would let later bytes overtake.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (OnWriteError)
                OnWriteError(message);
        },
        Qt::QueuedConnection);
}

void TerminalFeed::LazyTick() {
    if (Screen().ChangeCount() == m_shownChanges)
        return; // a quiet tick ends the ticking
    m_lazyAlarm->Start(kLazyTimeDelay);
    const std::chrono::milliseconds now = m_scheduler->GetClock().Now();
    if (now - m_lastShown > kLazyTimeDelay || m_bytesSinceShown > kLazyByteDelay)
        Show();
}

void TerminalFeed::Show() {
    // The next lazy showing comes a whole interval after this one, not at the old beat.
    if (m_lazyAlarm->Active())
        m_lazyAlarm->Start(kLazyTimeDelay);
    m_lastShown = m_scheduler->GetClock().Now();
    m_bytesSinceShown = 0;
    m_shownChanges = Screen().ChangeCount();
    if (OnShow)
        OnShow();
}
