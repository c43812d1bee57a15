#include "ComPort.h"

#include "Application.h"
#include "ComPortWatch.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "SelectPortDialog.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {
constexpr size_t kReadChunk = 4096;
constexpr size_t kReadPerWakeup = 64 * 1024;
// Beyond this much undelivered data (a handler waiting on a box) reading pauses; the
// device and the sender hold the rest, so nothing is lost.
constexpr size_t kRxPauseAt = 1024 * 1024;

bool FoldEqual(char a, char b, bool ignoreCase) {
    if (a == b)
        return true;
    if (!ignoreCase)
        return false;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return up(a) == up(b);
}
} // namespace

TApdComPort::TApdComPort(QObject* owner) : QObject(owner) {
    m_resumeTimer.setSingleShot(true);
    connect(&m_resumeTimer, &QTimer::timeout, this,
            [this] { GuardedCall([this] { Dispatch(); }); });
}

TApdComPort::~TApdComPort() {
    if (Open()) {
        FlushTx();
        CloseDevice();
    }
}

void TApdComPort::SetOpen(bool open) {
    if (open == Open())
        return;
    if (open)
        OpenDevice();
    else
        CloseDevice();
}

void TApdComPort::EnsureOpen() {
    if (Open())
        return;
    if (!AutoOpen)
        throw EAPDException("Port not open");
    OpenDevice();
}

int TApdComPort::ChoosePort() {
    const std::vector<int> ports = ExistingPorts();
    int chosen = SelectPort ? SelectPort(ports) : SelectPortDialog::Ask(ports);
    if (chosen <= 0)
        throw EAPDException("The ComNumber property of the TApdComPort has not been set");
    return chosen;
}

std::vector<int> TApdComPort::ExistingPorts() {
    std::vector<int> ports;
    for (int n = 1; n <= 50; ++n)
        if (ComPortExists(n))
            ports.push_back(n);
    return ports;
}

void TApdComPort::OpenDevice() {
    if (ComNumber == 0 && PromptForPort)
        ComNumber = ChoosePort();
    m_line.Open(ComNumber, Baud);
    m_device = m_line.Device();
    m_lineLost = false;
    m_readWatch = std::make_unique<LineWatch>(m_line.NativeHandle(), LineWatch::Direction::Read,
                                              [this] { GuardedCall([this] { OnReadable(); }); });
    m_writeWatch = std::make_unique<LineWatch>(m_line.NativeHandle(), LineWatch::Direction::Write,
                                               [this] { GuardedCall([this] { OnWritable(); }); });
    m_writeWatch->SetEnabled(false);
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        reader->PortOpened();
    emit Opened();
}

void TApdComPort::CloseDevice() {
    if (!Open())
        return;
    m_readWatch.reset();
    m_writeWatch.reset();
    m_line.Close();
    m_txQueue.clear();
    for (Trigger& t : m_triggers)
        t.matched = 0;
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        reader->PortClosed();
}

uint16_t TApdComPort::AddDataTrigger(const std::string& text, bool ignoreCase) {
    // Registered before the port is opened: a port that cannot open now (an adapter plugged in
    // later) still raises the trigger once a later use has opened it.
    m_triggers.push_back(Trigger{m_nextHandle, text, ignoreCase});
    const uint16_t handle = m_nextHandle++;
    EnsureOpen();
    return handle;
}

void TApdComPort::AddReader(PortReader* reader) {
    if (std::find(m_readers.begin(), m_readers.end(), reader) == m_readers.end())
        m_readers.push_back(reader);
}

void TApdComPort::RemoveReader(PortReader* reader) {
    m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), reader), m_readers.end());
}

TApdComPort::Hold::Hold(TApdComPort& port) : m_port(port) {
    ++m_port.m_holds;
}

TApdComPort::Hold::~Hold() {
    // A dispatch further up the stack carries on by itself; otherwise resume from the loop.
    if (--m_port.m_holds == 0 && m_port.RxSize() > 0 && m_port.m_dispatching == 0)
        m_port.m_resumeTimer.start(0);
}

void TApdComPort::Output(const std::string& text) {
    EnsureOpen();
    if (text.size() > static_cast<size_t>(OutSize) - m_txQueue.size())
        throw EAPDException("Output buffer too small for block");
    m_txQueue += text;
    FlushTx();
}

void TApdComPort::FlushTx() {
    while (Open() && !m_txQueue.empty()) {
        const SerialLine::Result sent = m_line.Write(m_txQueue.data(), m_txQueue.size());
        if (sent.lost) {
            LineLost(sent.reason);
            return;
        }
        if (sent.bytes == 0)
            break;
        m_txQueue.erase(0, sent.bytes);
    }
    if (m_writeWatch)
        m_writeWatch->SetEnabled(!m_txQueue.empty());
}

void TApdComPort::OnWritable() {
    FlushTx();
}

void TApdComPort::SendBreak(int ticks, bool /*yield*/) {
    EnsureOpen();
    FlushTx();
    m_line.SetBreak(true);
    const int64_t begun = m_clock->Ticks();
    while (m_clock->Ticks() - begun <= ticks)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_line.SetBreak(false);
}

void TApdComPort::OnReadable() {
    if (!Open())
        return;
    size_t got = 0;
    char buf[kReadChunk];
    while (got < kReadPerWakeup) {
        const SerialLine::Result read = m_line.Read(buf, sizeof buf);
        if (read.bytes > 0) {
            m_rx.append(buf, read.bytes);
            got += read.bytes;
            continue;
        }
        if (read.lost)
            LineLost(read.reason);
        break;
    }
    if (m_readWatch && RxSize() >= kRxPauseAt)
        m_readWatch->SetEnabled(false);
    Dispatch();
}

void TApdComPort::LineLost(const std::string& why) {
    if (m_lineLost)
        return;
    m_lineLost = true;
    m_lostReason = why;
    // Stop watching the line at once: a hung-up line stays readable for ever.
    if (m_readWatch)
        m_readWatch->SetEnabled(false);
    if (m_writeWatch)
        m_writeWatch->SetEnabled(false);
    // Found while writing, the loss is reported from the loop like one found while reading.
    if (m_dispatching == 0)
        m_resumeTimer.start(0);
}

void TApdComPort::FinishLineLost() {
    if (!m_lineLost || !Open())
        return;
    const std::string device = m_line.Target();
    CloseDevice();
    // Every byte received before the loss has been handed over by now; those who keep
    // something of the line (a capture) close it and say what they kept.
    std::string notes;
    emit LineLostReport(notes);
    throw EAPDException("Communication lost on COM" + std::to_string(ComNumber) + " (" + device +
                        "): " + m_lostReason + notes);
}

bool TApdComPort::ScanForTrigger() {
    const char* data = m_rx.data() + m_rxHead;
    const size_t size = RxSize();
    if (m_triggers.size() == 1 && m_triggers[0].text.size() == 1 && !m_triggers[0].ignoreCase) {
        const void* hit = std::memchr(data + m_scanned, m_triggers[0].text[0], size - m_scanned);
        if (!hit) {
            m_scanned = size;
            return false;
        }
        m_scanned = static_cast<size_t>(static_cast<const char*>(hit) - data) + 1;
        m_pendingHandle = m_triggers[0].handle;
        return true;
    }
    while (m_scanned < size) {
        const char c = data[m_scanned++];
        for (Trigger& t : m_triggers) {
            if (t.text.empty())
                continue;
            if (FoldEqual(c, t.text[t.matched], t.ignoreCase))
                ++t.matched;
            else
                t.matched = FoldEqual(c, t.text[0], t.ignoreCase) ? 1 : 0;
            if (t.matched == t.text.size()) {
                t.matched = 0;
                m_pendingHandle = t.handle;
                return true;
            }
        }
    }
    return false;
}

std::string TApdComPort::TakeRx(size_t n) {
    std::string chunk = m_rx.substr(m_rxHead, n);
    m_rxHead += n;
    m_scanned -= n;
    if (m_rxHead == m_rx.size()) {
        m_rx.clear();
        m_rxHead = 0;
    } else if (m_rxHead > 64 * 1024 && m_rxHead > m_rx.size() / 2) {
        m_rx.erase(0, m_rxHead);
        m_rxHead = 0;
    }
    return chunk;
}

void TApdComPort::HandOver(const std::string& chunk) {
    // Counts as a hold: a box opened by a reader must not let later bytes overtake these.
    Hold hold(*this);
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        if (std::find(m_readers.begin(), m_readers.end(), reader) != m_readers.end())
            reader->PortData(chunk.data(), chunk.size());
}

void TApdComPort::Dispatch() {
    ++m_dispatching;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_dispatching};
    while (RxSize() > 0) {
        if (m_holds > 0)
            return; // the last hold's release resumes
        if (m_triggerDepth > 0) {
            const auto waited = m_clock->Now() - m_triggerStarted;
            if (waited < kTriggerWait) {
                m_resumeTimer.start(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kTriggerWait - waited) +
                    std::chrono::milliseconds(1));
                return;
            }
        }
        if (!m_triggerPending)
            m_triggerPending = ScanForTrigger();
        if (!m_triggerPending) {
            HandOver(TakeRx(RxSize()));
            continue;
        }
        if (m_scanned > 1) {
            HandOver(TakeRx(m_scanned - 1));
            continue;
        }
        // The trigger's last byte is at the front: raise the event, then it goes out with the
        // next chunk. Marked first so that a nested dispatch cannot raise it again.
        m_triggerPending = false;
        const uint16_t handle = m_pendingHandle;
        const auto outerStarted = m_triggerStarted;
        m_triggerStarted = m_clock->Now();
        ++m_triggerDepth;
        if (OnTriggerData)
            GuardedCall([this, handle] { OnTriggerData(this, handle); });
        --m_triggerDepth;
        m_triggerStarted = outerStarted;
    }
    if (m_readWatch && !m_lineLost && !m_readWatch->IsEnabled())
        m_readWatch->SetEnabled(true);
    FinishLineLost();
}
