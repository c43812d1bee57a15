#pragma once
// TApdComPort: the serial port component.
//
// Settings (ComNumber, Baud) are stored while closed and take effect at the next open.
// The first use of a closed port (a trigger, a send, a break, a reader that asks) opens it.
// COM n maps to a device through HostPaths (a Wine-style prefix, or \\.\COMn on Windows);
// SerialLine sets it to 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS
// raised where supported. A COM n stored as a network serial server's URL (NetPort.h) is a
// NetLine instead, connected within NetLine::kConnectLimit while the window keeps painting
// (user input waits until the connection is made or has failed).
//
// Received bytes are read when the line is readable and delivered on the user-interface thread
// in the order OrderedDelivery gives (triggers, holds, the wait for a busy trigger handler);
// this class holds the device, its readiness watches and the one timer that resumes delivery.
// OnTriggerData is never entered twice: a trigger that arrives while it runs (a box inside it)
// waits until it returns. An error leaving it goes to the default exception box after the
// handler has ended, so triggers during that box are handled at once, nested in it.
// Sending writes at once where the device takes the bytes and keeps the rest in a 4096-byte
// transmit buffer; a text that does not fit in its free part is refused whole. What a trigger
// handler sends goes out in one write when it returns (a step's texts, as the instrument reads
// them, with one wake-up of the far side instead of one per text), or before, when the handler
// waits for something (a box): the loop about to wait sends it first.
// A line that goes away (peer hang-up, adapter pulled), found reading or writing, closes the
// port once every byte received before it has been handed over, calls OnLineLost, emits
// LineLostReport, and raises one EAPDException through the default exception box:
// "Communication lost on COM1 (<device>): <reason>" and the note OnLineLost returned (each
// line "\r" and the line).
// A data trigger is registered before the port opens, so it holds also when that opening fails.
// The answer comes first: once a command has gone out, the instrument's answer (and the prompt
// in it) may follow within microseconds, and a repaint begun meanwhile would hold it up by as
// long as the painting takes. The port keeps the one AnswerWait of its line (AnswerWait.h): each
// send makes an answer due, each read keeps it due, and one alarm settles it. Work that only
// shows something (the labels, the status bar, the window's title and repaints, the panel's
// screen) follows that wait and is done once the answer has settled. Every reader is told of
// every byte in the read that brought it (PortReceived) and is handed it in order (PortData);
// only the showing of what they did with it waits. A reader added while an answer is due is
// told PortSent at once, as if it had heard the send. A short read (POSIX) is handed over at
// once, without a second read to find the line empty.

#include "AnswerWait.h"
#include "Clock.h"
#include "OrderedDelivery.h"
#include "PortLine.h"
#include "PortReader.h"
#include "Scheduler.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LineWatch;
class TApdComPort;
struct NetPortUrl;

using TTriggerEvent = std::function<void(TApdComPort* CP, uint16_t TriggerHandle)>;

class TApdComPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kBufferSize = 4096;
    static constexpr auto kTriggerWait = OrderedDelivery::kTriggerWait;

    explicit TApdComPort(QObject* owner = nullptr);
    ~TApdComPort() override;

    // Design-time settings.
    int ComNumber = 1;
    int Baud = 115200;
    bool AutoOpen = true;
    bool PromptForPort = true;
    int OutSize = kBufferSize;
    TTriggerEvent OnTriggerData;
    // The line went away and the port has closed: whoever keeps something of the line (the
    // panel's capture) closes it and returns what the loss's message adds: "" or "\r" and a line.
    // Called before LineLostReport.
    std::function<std::string()> OnLineLost;

    bool Open() const { return m_line && m_line->IsOpen(); }
    void SetOpen(bool open); // raises EAPDException when the port cannot be opened
    std::string DeviceName() const { return m_device; }
    std::string DeviceTarget() const { return Open() ? m_line->Target() : ""; } // "" closed

    uint16_t AddDataTrigger(const std::string& text, bool ignoreCase);
    void Output(const std::string& text); // raises "Output buffer too small for block"
    // Blocks the calling thread, without serving events, until the tick count has moved more
    // than `ticks` past the tick in which the break began.
    void SendBreak(int ticks);
    void EnsureOpen(); // AutoOpen: opens a closed port or raises
    // For a reader that waits for the port (the terminal panel's activation): as EnsureOpen,
    // except that a network port is not connected again while another use is connecting it, or
    // once that use's connection has failed and nothing has tried since. That use tells the
    // operator; a second try would make them wait and read it twice. Whether the port is open.
    bool EnsureOpenForReader();
    int OutBuffUsed() const { return static_cast<int>(m_txQueue.size()); }

    // Readers get every byte received from their registration on; registering during a
    // dispatch takes effect for the next batch handed over.
    void AddReader(PortReader* reader);
    void RemoveReader(PortReader* reader);

    // While a Hold exists nothing is delivered to anyone; received bytes wait in order.
    class Hold {
    public:
        explicit Hold(TApdComPort& port) : m_port(port), m_hold(port.m_order) {}
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        TApdComPort& m_port;
        std::optional<OrderedDelivery::Hold> m_hold;
    };

    // The clock for break timing, the trigger wait and the packet watchers' ticks; tests may
    // replace it alone, or together with the timer that resumes delivery.
    void SetClock(const Clock* clock) {
        m_clock = clock;
        m_order.SetClock(*clock);
    }
    // The timers of the port and of its packet watchers, and the clock; SchedulerChanged() tells
    // the watchers to take their alarm from the new one.
    void SetScheduler(Scheduler& scheduler);
    Scheduler& GetScheduler() const { return *m_scheduler; }
    const Clock& GetClock() const { return *m_clock; }
    // The wait for the instrument's answer on this line, for whoever puts work off until it.
    AnswerWait& Answer() { return m_answer; }
    const AnswerWait& Answer() const { return m_answer; }

signals:
    void SchedulerChanged();
    // The port has just opened (after its readers were told).
    void Opened();
    // The line went away and the port has closed (after OnLineLost).
    void LineLostReport();

public:
    // Which COM numbers from 1 to 50 exist (for the Select Port dialog).
    static std::vector<int> ExistingPorts();
    // Replaceable for tests: asks the operator for a port when ComNumber is 0.
    std::function<int(const std::vector<int>& ports)> SelectPort;

private:
    struct NetConnect;
    void OpenDevice();
    std::unique_ptr<PortLine> ConnectNetLine(const NetPortUrl& url);
    std::unique_ptr<PortLine> TakeConnection(NetConnect& job, const NetPortUrl& url);
    void CloseDevice();
    void OnReadable();
    void OnWritable();
    void FlushTx();
    void Dispatch();
    void ScheduleResume();
    void ScheduleSettle();
    void SettleAnswer();
    void SendGathered();
    void HandOver(const char* data, size_t size);
    // Calls each reader registered now, in order, skipping one that an earlier call removed.
    template <typename Call> void TellReaders(const Call& call);
    void LineLost(const std::string& why);
    void FinishLineLost();
    int ChoosePort();

    std::unique_ptr<PortLine> m_line;
    std::shared_ptr<NetConnect> m_connecting; // a network port's connection being made
    bool m_connectFailed = false;             // the last open was a network connection that failed
    std::string m_device;
    const Clock* m_clock = &SteadyClock::Instance();
    Scheduler* m_scheduler = nullptr;
    std::unique_ptr<LineWatch> m_readWatch;
    std::unique_ptr<LineWatch> m_writeWatch;
    OrderedDelivery m_order{*m_clock};
    std::vector<PortReader*> m_readers;
    bool m_lineLost = false;
    std::string m_lostReason;
    std::string m_txQueue; // accepted for sending, not yet written
    int m_gathering = 0;   // inside a trigger handler: its texts wait for its return
    std::unique_ptr<Scheduler::Alarm> m_resume;
    AnswerWait m_answer;
    std::unique_ptr<Scheduler::Alarm> m_settle;
};
