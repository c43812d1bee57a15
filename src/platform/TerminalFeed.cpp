#include "TerminalFeed.h"

#include "Application.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "QtScheduler.h"
#include "Strings.h"

TerminalFeed::TerminalFeed() {
    SetScheduler(QtScheduler());
}

TerminalFeed::~TerminalFeed() {
    // Bytes handed over but not yet worked on still belong in the file.
    if (m_capture == cmOn && m_file.IsOpen() && !m_queue.empty())
        (void)m_file.Write(m_queue.data(), m_queue.size());
}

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
    // Bytes already handed over belong to the mode they arrived in: into this file when
    // capture was on, not into the new file when it was off.
    ProcessQueue();
    if (m_capture == cmOn)
        m_file.Close();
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

void TerminalFeed::PortData(const char* bytes, size_t count) {
    m_queue.append(bytes, count);
    // While the answer is due PortSettled posts; posting now would only wake the loop for
    // nothing, on the way from the prompt to its command.
    if (!m_processPosted && !m_answerDue)
        PostProcessing();
}

void TerminalFeed::PortSent() {
    m_showNext = true;
    m_answerDue = true;
}

void TerminalFeed::PortSettled() {
    m_answerDue = false;
    if (!m_queue.empty() && !m_processPosted)
        PostProcessing();
}

void TerminalFeed::PostProcessing() {
    m_processPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // While the instrument's answer is due, PortSettled posts again once it has settled.
            if (m_answerDue) {
                m_processPosted = false;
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
        PostProcessing();
}

void TerminalFeed::ProcessBatch(const std::string& batch) {
    if (m_capture == cmOn && m_file.IsOpen() && !m_file.Write(batch.data(), batch.size()) &&
        !m_writeErrorReported) {
        m_writeErrorReported = true;
        ReportWriteError("Cannot write to file \"" + HostPathText(m_file.Path()) + "\". " +
                         m_file.LastError());
    }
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
        this, [message] { GuardedCall([&message] { throw EInOutError(message); }); },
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
