#include "ComPort.h"

#include "Application.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "LineWatch.h"
#include "NetLine.h"
#include "NetPort.h"
#include "QtScheduler.h"
#include "SelectPortDialog.h"
#include "SerialLine.h"
#include "StoredNetPort.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>

namespace {
constexpr size_t kReadChunk = 4096;
constexpr size_t kReadPerWakeup = 64 * 1024;
// Beyond this much undelivered data (a handler waiting on a box) reading pauses; the
// device and the sender hold the rest, so nothing is lost.
constexpr size_t kRxPauseAt = 1024 * 1024;
} // namespace

// A network port connects on a thread of its own while this one keeps the window painted and
// its timers running; user input waits. The connection's own limit bounds the wait, and a name
// service that never answers is given up a second later (its thread ends on its own). A use of
// the port nested in that wait (a request served meanwhile) waits for the same connection.
struct TApdComPort::NetConnect {
    std::unique_ptr<NetLine> line;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point giveUp;
};

std::unique_ptr<PortLine> TApdComPort::ConnectNetLine(const NetPortUrl& url) {
    const std::string com = "COM" + std::to_string(ComNumber);
    if (!m_connecting) {
        auto job = std::make_shared<NetConnect>();
        job->giveUp =
            std::chrono::steady_clock::now() + NetLine::kConnectLimit + std::chrono::seconds(1);
        std::thread([job, com, url, baud = Baud] {
            try {
                job->line = NetLine::Connect(com, url, baud, NetLine::kConnectLimit);
            } catch (...) {
                job->error = std::current_exception();
            }
            job->done = true;
        }).detach();
        m_connecting = job;
    }
    const std::shared_ptr<NetConnect> job = m_connecting;
    QPointer<TApdComPort> self(this);
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (job->done || std::chrono::steady_clock::now() >= job->giveUp)
                loop.quit();
        });
        poll.start(10);
        if (!job->done)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!self)
        throw EAPDException("Cannot open " + com + ": the window closed while connecting");
    if (m_connecting == job)
        m_connecting.reset();
    if (Open())
        return nullptr; // the use nested in the wait has opened it
    try {
        return TakeConnection(*job, url);
    } catch (...) {
        m_connectFailed = true;
        throw;
    }
}

std::unique_ptr<PortLine> TApdComPort::TakeConnection(NetConnect& job, const NetPortUrl& url) {
    const std::string com = "COM" + std::to_string(ComNumber);
    if (!job.done)
        throw EAPDException("Cannot open " + com + " (" + url.Text() +
                            "): the host name could not be looked up within " +
                            std::to_string(NetLine::kConnectLimit.count() / 1000 + 1) +
                            " s\rCheck the network and the name service, then try again.");
    if (job.error)
        std::rethrow_exception(job.error);
    if (!job.line)
        throw EAPDException("Cannot open " + com + " (" + url.Text() +
                            "): the connection was lost while it was being made");
    return std::move(job.line);
}

template <typename Call> void TApdComPort::TellReaders(const Call& call) {
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        if (std::find(m_readers.begin(), m_readers.end(), reader) != m_readers.end())
            call(reader);
}

TApdComPort::TApdComPort(QObject* owner) : QObject(owner) {
    m_order.SetOnChunk([this](const char* data, size_t size) { HandOver(data, size); });
    // An error leaves the handler before its box is shown (by the GuardedCall around the
    // dispatch), so prompts arriving while that box is open are no longer held for it.
    m_order.SetOnTrigger([this](uint16_t handle) {
        if (!OnTriggerData)
            return;
        struct Gathering {
            TApdComPort& port;
            explicit Gathering(TApdComPort& p) : port(p) { ++port.m_gathering; }
            ~Gathering() {
                if (--port.m_gathering == 0)
                    port.SendGathered();
            }
        } gathering(*this);
        OnTriggerData(this, handle);
    });
    // A handler that waits (a box, a nested loop) does not keep what it has sent from the line.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(thread()))
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (m_gathering > 0)
                SendGathered();
        });
    SetScheduler(QtScheduler());
}

TApdComPort::~TApdComPort() {
    if (Open()) {
        FlushTx();
        CloseDevice();
    }
}

void TApdComPort::SetScheduler(Scheduler& scheduler) {
    m_answer.End(); // what waits to be shown does not wait for an alarm of the old one
    m_scheduler = &scheduler;
    SetClock(&scheduler.GetClock());
    m_resume = scheduler.NewAlarm([this] { GuardedCall([this] { Dispatch(); }); });
    m_settle = scheduler.NewAlarm([this] { SettleAnswer(); });
    ScheduleResume();
    emit SchedulerChanged();
}

// The settling comes from the alarm, once the bytes at hand have been handed over and a prompt
// among them has had its command.
void TApdComPort::ScheduleSettle() {
    const std::optional<std::chrono::milliseconds> at = m_answer.SettlesAt();
    if (!at) {
        m_settle->Stop();
        return;
    }
    m_settle->Start(std::max(std::chrono::milliseconds(0), *at - m_clock->Now()));
}

void TApdComPort::SettleAnswer() {
    m_answer.Settle(m_clock->Now());
    ScheduleSettle();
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

bool TApdComPort::EnsureOpenForReader() {
    if (Open())
        return true;
    if (m_connecting || m_connectFailed)
        return false;
    EnsureOpen();
    return Open();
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
    m_connectFailed = false;
    if (ComNumber == 0 && PromptForPort)
        ComNumber = ChoosePort();
    std::optional<NetPortUrl> url;
    if (ComNumber >= 1 && ComNumber <= 255)
        url = StoredNetPort(ComNumber);
    if (url) {
        std::unique_ptr<PortLine> line = ConnectNetLine(*url);
        if (!line)
            return; // opened meanwhile, by a use nested in the connection's wait
        m_line = std::move(line);
    } else {
        auto line = std::make_unique<SerialLine>();
        line->Open(ComNumber, Baud);
        m_line = std::move(line);
    }
    m_device = m_line->Device();
    m_lineLost = false;
    m_readWatch = std::make_unique<LineWatch>(m_line->ReadEvent(), LineWatch::Direction::Read,
                                              [this] { GuardedCall([this] { OnReadable(); }); });
    m_writeWatch = std::make_unique<LineWatch>(m_line->NativeHandle(), LineWatch::Direction::Write,
                                               [this] { GuardedCall([this] { OnWritable(); }); });
    m_writeWatch->SetEnabled(false);
    // Bytes that came with the connection's set-up are read at once: the line will not report
    // them again.
    if (m_line->Buffered())
        QMetaObject::invokeMethod(
            this, [this] { GuardedCall([this] { OnReadable(); }); }, Qt::QueuedConnection);
    TellReaders([](PortReader* reader) { reader->PortOpened(); });
    emit Opened();
}

void TApdComPort::CloseDevice() {
    if (!Open())
        return;
    m_readWatch.reset();
    m_writeWatch.reset();
    m_line->Close();
    m_line.reset();
    m_txQueue.clear();
    m_order.ForgetMatches();
    m_answer.End(); // no answer comes on a closed line
    m_settle->Stop();
    TellReaders([](PortReader* reader) { reader->PortClosed(); });
}

uint16_t TApdComPort::AddDataTrigger(const std::string& text, bool ignoreCase) {
    // Registered before the port is opened: a port that cannot open now (an adapter plugged in
    // later) still raises the trigger once a later use has opened it.
    const uint16_t handle = m_order.AddTrigger(text, ignoreCase);
    EnsureOpen();
    return handle;
}

void TApdComPort::AddReader(PortReader* reader) {
    if (std::find(m_readers.begin(), m_readers.end(), reader) != m_readers.end())
        return;
    m_readers.push_back(reader);
    reader->PortJoined();
    if (const std::string_view undelivered = m_order.Undelivered(); !undelivered.empty())
        reader->PortReceived(undelivered.data(), undelivered.size());
    // Added between a send and its answer (the panel, switched on by the handler that sent):
    // it waits for that answer as those that heard the send do.
    if (m_answer.Due())
        reader->PortSent();
}

void TApdComPort::RemoveReader(PortReader* reader) {
    m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), reader), m_readers.end());
}

TApdComPort::Hold::~Hold() {
    m_hold.reset();
    m_port.ScheduleResume();
}

void TApdComPort::Output(const std::string& text) {
    EnsureOpen();
    if (text.size() > static_cast<size_t>(OutSize) - m_txQueue.size())
        throw EAPDException("Output buffer too small for block");
    m_txQueue += text;
    if (m_gathering == 0)
        FlushTx();
}

void TApdComPort::SendGathered() {
    if (!m_txQueue.empty())
        FlushTx();
}

void TApdComPort::FlushTx() {
    bool sentAny = false;
    while (Open() && !m_txQueue.empty()) {
        const PortLine::Result sent = m_line->Write(m_txQueue.data(), m_txQueue.size());
        if (sent.lost) {
            LineLost(sent.reason);
            return;
        }
        if (sent.bytes == 0)
            break;
        m_txQueue.erase(0, sent.bytes);
        sentAny = true;
    }
    // A network line may hold encoded bytes of its own beyond what it took.
    if (Open() && m_txQueue.empty() && m_line->Unsent()) {
        const PortLine::Result flushed = m_line->Flush();
        if (flushed.lost) {
            LineLost(flushed.reason);
            return;
        }
    }
    if (m_writeWatch)
        m_writeWatch->SetEnabled(!m_txQueue.empty() || (Open() && m_line->Unsent()));
    if (!sentAny)
        return;
    m_answer.Sent(m_clock->Now());
    ScheduleSettle();
    TellReaders([](PortReader* reader) { reader->PortSent(); });
}

void TApdComPort::OnWritable() {
    FlushTx();
}

void TApdComPort::SendBreak(int ticks) {
    EnsureOpen();
    FlushTx();
    m_line->SetBreak(true);
    const int64_t begun = m_clock->Ticks();
    m_clock->WaitUntil(std::chrono::milliseconds((begun + ticks + 1) * Clock::kTickMs));
    if (Open())
        m_line->SetBreak(false);
}

void TApdComPort::OnReadable() {
    if (!Open())
        return;
    size_t got = 0;
    char buf[kReadChunk];
    while (got < kReadPerWakeup) {
        const PortLine::Result read = m_line->Read(buf, sizeof buf);
        if (read.bytes > 0) {
            m_order.Receive(buf, read.bytes);
            const size_t size = read.bytes;
            TellReaders([&buf, size](PortReader* reader) { reader->PortReceived(buf, size); });
            got += read.bytes;
            // The driver had no more: where its readiness reports the next byte, the read that
            // would find the line empty is left out, and what came is handed over at once.
            if (read.bytes < sizeof buf && m_line->ShortReadEmpties())
                break;
            continue;
        }
        if (read.lost)
            LineLost(read.reason);
        break;
    }
    if (m_readWatch && m_order.Pending() >= kRxPauseAt)
        m_readWatch->SetEnabled(false);
    if (got > 0 && m_answer.Due()) {
        m_answer.Arrived(m_clock->Now());
        ScheduleSettle();
    }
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
    QMetaObject::invokeMethod(
        this, [this] { GuardedCall([this] { Dispatch(); }); }, Qt::QueuedConnection);
}

void TApdComPort::FinishLineLost() {
    if (!m_lineLost || !Open())
        return;
    const std::string device = m_line->Target();
    CloseDevice();
    // Every byte received before the loss has been handed over by now; those who keep
    // something of the line (a capture) close it and say what they kept.
    const std::string notes = OnLineLost ? OnLineLost() : std::string();
    emit LineLostReport();
    throw EAPDException("Communication lost on COM" + std::to_string(ComNumber) + " (" + device +
                        "): " + m_lostReason + notes);
}

void TApdComPort::HandOver(const char* data, size_t size) {
    TellReaders([data, size](PortReader* reader) { reader->PortData(data, size); });
}

void TApdComPort::ScheduleResume() {
    const std::optional<std::chrono::milliseconds> due = m_order.NextDeadline();
    if (!due) {
        m_resume->Stop();
        return;
    }
    const auto wait = std::max(std::chrono::milliseconds(0), *due - m_clock->Now());
    if (!m_resume->Active() || m_resume->Remaining() > wait)
        m_resume->Start(wait);
}

void TApdComPort::Dispatch() {
    try {
        m_order.Deliver();
    } catch (...) {
        ScheduleResume(); // the rest goes on inside the error box
        throw;
    }
    if (m_order.Pending() > 0) {
        ScheduleResume();
        return;
    }
    if (m_readWatch && !m_lineLost && !m_readWatch->IsEnabled())
        m_readWatch->SetEnabled(true);
    FinishLineLost();
}
