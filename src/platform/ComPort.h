#pragma once
// TApdComPort: the serial port component.
//
// Settings (ComNumber, Baud) are stored while closed and take effect at the next open.
// The first use of a closed port (a trigger, a send, a break, a reader that asks) opens it.
// COM n maps to a device through HostPaths (a Wine-style prefix, or \\.\COMn on Windows);
// SerialLine sets it to 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS
// raised where supported.
//
// Delivery of received bytes, all on the user-interface thread:
//   - bytes are read when the line is readable and dispatched in arrival order;
//   - for each completed data trigger the bytes before its last byte go to the readers,
//     then OnTriggerData runs; the trigger byte and what follows go to the readers after;
//   - while a handler runs in a nested event loop (a message box) delivery waits: for a
//     trigger handler at most 3 s, for a Hold (packet watcher handlers) until it is released;
//   - a byte is handed over once only, whatever nesting happens.
// Sending writes at once where the device takes the bytes and keeps the rest in a 4096-byte
// transmit buffer; a text that does not fit in its free part is refused whole.
// A line that goes away (peer hang-up, adapter pulled), found reading or writing, closes the
// port once every byte received before it has been handed over, emits LineLostReport, and raises
// one EAPDException through the default exception box: "Communication lost on COM1 (<device>):
// <reason>" and the notes its receivers added (each "\r" and a line).
// A data trigger is registered before the port opens, so it holds also when that opening fails.

#include "Clock.h"
#include "PortReader.h"
#include "SerialLine.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LineWatch;
class TApdComPort;

using TTriggerEvent = std::function<void(TApdComPort* CP, uint16_t TriggerHandle)>;

class TApdComPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kBufferSize = 4096;
    static constexpr auto kTriggerWait = std::chrono::seconds(3);

    explicit TApdComPort(QObject* owner = nullptr);
    ~TApdComPort() override;

    // Design-time settings.
    int ComNumber = 1;
    int Baud = 115200;
    bool AutoOpen = true;
    bool PromptForPort = true;
    int InSize = kBufferSize;
    int OutSize = kBufferSize;
    TTriggerEvent OnTriggerData;

    bool Open() const { return m_line.IsOpen(); }
    void SetOpen(bool open); // raises EAPDException when the port cannot be opened
    std::string DeviceName() const { return m_device; }

    uint16_t AddDataTrigger(const std::string& text, bool ignoreCase);
    void Output(const std::string& text);  // raises "Output buffer too small for block"
    void SendBreak(int ticks, bool yield); // blocks the calling thread for the break
    void EnsureOpen();                     // AutoOpen: opens a closed port or raises
    int OutBuffUsed() const { return static_cast<int>(m_txQueue.size()); }

    // Readers get every byte received from their registration on; registering during a
    // dispatch takes effect for the next batch handed over.
    void AddReader(PortReader* reader);
    void RemoveReader(PortReader* reader);

    // While a Hold exists nothing is delivered to anyone; received bytes wait in order.
    class Hold {
    public:
        explicit Hold(TApdComPort& port);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        TApdComPort& m_port;
    };

    // The clock used for break timing; tests may replace it.
    void SetClock(const Clock* clock) { m_clock = clock; }
    const Clock& GetClock() const { return *m_clock; }

signals:
    // The port has just opened (after its readers were told).
    void Opened();
    // The line went away and the port has closed; a receiver may add "\r<line>" to notes.
    void LineLostReport(std::string& notes);

public:
    // Which COM numbers from 1 to 50 exist (for the Select Port dialog).
    static std::vector<int> ExistingPorts();
    // Replaceable for tests: asks the operator for a port when ComNumber is 0.
    std::function<int(const std::vector<int>& ports)> SelectPort;

private:
    struct Trigger {
        uint16_t handle;
        std::string text;
        bool ignoreCase;
        size_t matched = 0;
    };

    void OpenDevice();
    void CloseDevice();
    void OnReadable();
    void OnWritable();
    void FlushTx();
    void Dispatch();
    void HandOver(const std::string& chunk);
    void LineLost(const std::string& why);
    void FinishLineLost();
    bool ScanForTrigger();
    int ChoosePort();
    size_t RxSize() const { return m_rx.size() - m_rxHead; }
    std::string TakeRx(size_t n);

    SerialLine m_line;
    std::string m_device;
    const Clock* m_clock = &SteadyClock::Instance();
    std::unique_ptr<LineWatch> m_readWatch;
    std::unique_ptr<LineWatch> m_writeWatch;
    std::vector<Trigger> m_triggers;
    uint16_t m_nextHandle = 1;
    std::vector<PortReader*> m_readers;
    std::string m_rx; // received, not yet handed over, from m_rxHead on
    size_t m_rxHead = 0;
    size_t m_scanned = 0;          // bytes from m_rxHead already examined for triggers
    bool m_triggerPending = false; // a trigger completed at m_rx[m_rxHead + m_scanned - 1]
    uint16_t m_pendingHandle = 0;
    bool m_lineLost = false;
    std::string m_lostReason;
    std::string m_txQueue; // accepted for sending, not yet written
    int m_holds = 0;
    int m_triggerDepth = 0;
    int m_dispatching = 0;
    std::chrono::milliseconds m_triggerStarted{0};
    QTimer m_resumeTimer;
};
