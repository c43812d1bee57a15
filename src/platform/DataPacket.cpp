/*
 * Passes a port's bytes through one engine shared by its watchers and turns the engine's results
 * into handler calls. Data, open and close events and the alarm enter through the dispatcher; the
 * engine's callbacks lead back by index to the watcher concerned. Whatever may move a deadline is
 * followed by Rearm(). Port, dispatcher and watcher refer to each other through guarded pointers,
 * so a watcher may outlive its port.
 */
#include "DataPacket.h"

#include "Application.h"
#include "ComPort.h"
#include "PortReader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// The shared engine of one port's watchers: a reader of the port, owned by it, found again as
// its child when the next watcher is attached.
class PacketDispatcher : public QObject, public PortReader {
    Q_OBJECT
public:
    static PacketDispatcher& For(TApdComPort& port) {
        if (auto* found = port.findChild<PacketDispatcher*>(QString(), Qt::FindDirectChildrenOnly))
            return *found;
        return *new PacketDispatcher(port);
    }

    ~PacketDispatcher() override {
        // Gone already when the port deletes its children.
        if (m_port)
            m_port->RemoveReader(this);
    }

    PacketEngine& Engine() { return m_engine; }

    size_t Attach(TApdDataPacket* watcher, const PacketWatcherConfig& config, bool enabled) {
        const size_t index = m_engine.AddWatcher(config, enabled);
        // The engine's index is also the slot number here. The resize cuts the list off after it,
        // so a new index must lie above those still in use.
        m_watchers.resize(index + 1);
        m_watchers[index] = watcher;
        Rearm();
        return index;
    }

    void Detach(size_t index) {
        // The slot is emptied, not erased: the other watchers keep their indexes, and a late
        // callback for this one finds null and returns.
        m_watchers[index] = nullptr;
        m_engine.Remove(index);
        Rearm();
    }

    void CheckTimeouts() {
        m_engine.Poll(Now());
        Rearm();
    }

    void Rearm() {
        const std::optional<int64_t> deadline = m_engine.NextDeadline();
        if (!deadline || !m_port) {
            if (m_alarm)
                m_alarm->Stop();
            return;
        }
        // Due at the first millisecond whose tick count is past the deadline.
        int64_t wait = INT_MAX;
        // A deadline too large to convert to milliseconds without overflow keeps the longest wait.
        if (*deadline < std::numeric_limits<int64_t>::max() / Clock::kTickMs - 1) {
            // With ticks of 55 ms, deadline 10 is due at 11 * 55 = 605 ms: at 600 the alarm waits
            // 5 ms, from 605 on it waits 0. A wait capped at INT_MAX ends early, which is
            // harmless, as CheckTimeouts() arms the alarm again.
            const int64_t due = (*deadline + 1) * Clock::kTickMs;
            wait = std::clamp<int64_t>(due - m_port->GetClock().Now().count(), 0, INT_MAX);
        }
        m_alarm->Start(std::chrono::milliseconds(wait));
    }

    void PortOpened() override {
        m_engine.PortOpened();
        Rearm();
    }

    void PortClosed() override {
        m_engine.PortClosed();
        Rearm();
    }

    void PortData(const char* data, size_t size) override {
        m_engine.Feed(data, size, Now());
        Rearm();
    }

private:
    explicit PacketDispatcher(TApdComPort& port) : QObject(&port), m_port(&port) {
        m_engine.SetOnDeliver(
            [this](size_t index, const char* data, size_t size) { Deliver(index, data, size); });
        m_engine.SetOnTimeout([this](size_t index) { TimedOut(index); });
        TakeAlarm();
        // An alarm belongs to the scheduler that made it, so a new scheduler needs a new alarm,
        // started for the deadline still pending.
        connect(&port, &TApdComPort::SchedulerChanged, this, [this] {
            TakeAlarm();
            Rearm();
        });
        port.AddReader(this);
        // A port that is already open is reported to the engine here, before the first watcher is
        // attached.
        if (port.Open())
            m_engine.PortOpened();
    }

    // The time-out alarm comes from the port's scheduler, so a test that steps the port's clock
    // steps the watchers' time-outs with it.
    void TakeAlarm() {
        m_alarm = m_port->GetScheduler().NewAlarm([this] { CheckTimeouts(); });
    }

    int64_t Now() const {
        return m_port ? m_port->GetClock().Ticks() : SteadyClock::Instance().Ticks();
    }

    void Deliver(size_t index, const char* data, size_t size) {
        // Guarded, because a handler may delete its watcher; it is tested again before the second
        // event.
        const QPointer<TApdDataPacket> watcher = m_watchers[index];
        if (!watcher)
            return;
        // One hold spans both events, so nothing else is delivered between them.
        std::optional<TApdComPort::Hold> hold;
        if (m_port)
            hold.emplace(*m_port);
        // Copies, so that a handler may reassign the events while it runs.
        if (const TPacketNotifyEvent onPacket = watcher->OnPacket) {
            // The event's size is an int, so a larger packet is reported as INT_MAX; the string
            // event below gets the full size.
            const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
            GuardedCall([&] { onPacket(watcher, data, length); });
        }
        if (!watcher)
            return;
        if (const TStringPacketNotifyEvent onStringPacket = watcher->OnStringPacket) {
            const std::string text(data, size);
            GuardedCall([&] { onStringPacket(watcher, text); });
        }
    }

    void TimedOut(size_t index) {
        const QPointer<TApdDataPacket> watcher = m_watchers[index];
        if (!watcher)
            return;
        if (const std::function<void(QObject*)> onTimeout = watcher->OnTimeout) {
            std::optional<TApdComPort::Hold> hold;
            if (m_port)
                hold.emplace(*m_port);
            GuardedCall([&] { onTimeout(watcher); });
        }
    }

    QPointer<TApdComPort> m_port;
    PacketEngine m_engine;
    std::vector<QPointer<TApdDataPacket>> m_watchers; // by engine index
    std::unique_ptr<Scheduler::Alarm> m_alarm;
};

TApdDataPacket::TApdDataPacket(QObject* owner) : QObject(owner) {}

TApdDataPacket::~TApdDataPacket() {
    if (m_dispatcher)
        m_dispatcher->Detach(m_index);
}

PacketWatcherConfig TApdDataPacket::Config() const {
    return {StartString, EndString, IgnoreCase, IncludeStrings, TimeOut, AutoEnable, MaxPacketSize};
}

void TApdDataPacket::SetComPort(TApdComPort* port) {
    // Nothing to do for the same port while its dispatcher lives, or for null when there is no
    // port. After a port's destruction both pointers are null, so a new port passes this test.
    if (port == m_port && (m_dispatcher || !port))
        return;
    if (m_dispatcher) {
        // The engine may have switched the watcher off, after a time-out for instance, so its
        // state is read back before detaching and carried over to the next port.
        m_enabled = m_dispatcher->Engine().Enabled(m_index);
        m_dispatcher->Detach(m_index);
    }
    m_dispatcher = nullptr;
    m_port = port;
    if (port) {
        m_dispatcher = &PacketDispatcher::For(*port);
        m_index = m_dispatcher->Attach(this, Config(), m_enabled);
    }
}

void TApdDataPacket::SetEnabled(bool enabled) {
    m_enabled = enabled;
    if (!m_dispatcher)
        return;
    PacketEngine& engine = m_dispatcher->Engine();
    // Settings are taken only on the change from off to on, and before the engine starts watching;
    // switching on a watcher that is already on leaves its settings alone.
    if (enabled && !engine.Enabled(m_index))
        engine.Configure(m_index, Config());
    engine.SetEnabled(m_index, enabled);
    m_dispatcher->Rearm();
}

bool TApdDataPacket::Enabled() const {
    return m_dispatcher ? m_dispatcher->Engine().Enabled(m_index) : m_enabled;
}

void TApdDataPacket::CheckTimeouts() {
    if (m_dispatcher)
        m_dispatcher->CheckTimeouts();
}

#include "DataPacket.moc"
