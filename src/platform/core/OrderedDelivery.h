#pragma once
// The serial port's receive ordering, without Qt and without a device: received bytes go in,
// chunks for the readers and data-trigger events come out through callbacks, in arrival order.
//
// In:  Receive(bytes) appends to the undelivered bytes; Deliver() hands over what may go now;
//      triggers added (their handles count from 1); Hold / its release; the clock for "now".
// Out: the chunk callback (the readers' batch) and the trigger callback (handle), both called
//      synchronously from Deliver; NextDeadline(): when Deliver is to be called again, if ever.
//
// Rules:
//   - for each completed trigger the bytes before its last byte go out as a chunk, then the
//     trigger event; the trigger's last byte starts the next chunk;
//   - several triggers in one batch (or ending on the same byte) raise one event each, with the bytes between handed over
//     in between; a byte is handed over once only, however the callbacks nest;
//   - while a Hold exists nothing is delivered; a chunk being handed over counts as a Hold, so
//     a reader that opens a box (a nested event loop) is never overtaken by later bytes;
//   - while a trigger event is running a nested Deliver waits kTriggerWait from the event's
//     start, then hands over the bytes before the next trigger nested; that trigger's event
//     waits until the running one has returned, so the trigger handler is never entered twice;
//   - each trigger string is found at every occurrence that does not overlap the previous one
//     (a failed partial match is retried as TextPattern does); with ignoreCase ASCII letters
//     match either case.
//
//   pending  state                               NextDeadline
//   none     any                                 none
//   some     held                                none (the last release makes it "now")
//   some     inside a trigger event, < wait       event start + kTriggerWait
//   some     inside a trigger event, only the     none (the running event's return goes on)
//            next event left to go out
//   some     otherwise                           now
//
// A callback that throws leaves the ordering consistent: what it was given counts as handed
// over (a trigger event as raised) and the exception propagates out of Deliver.

#include "Clock.h"
#include "TextPattern.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OrderedDelivery {
public:
    using ChunkFn = std::function<void(const char* data, size_t size)>;
    using TriggerFn = std::function<void(uint16_t handle)>;
    static constexpr std::chrono::milliseconds kTriggerWait{3000};

    explicit OrderedDelivery(const Clock& clock = SteadyClock::Instance()) : m_clock(&clock) {}

    void SetOnChunk(ChunkFn fn) { m_onChunk = std::move(fn); }
    void SetOnTrigger(TriggerFn fn) { m_onTrigger = std::move(fn); }
    void SetClock(const Clock& clock) { m_clock = &clock; }

    uint16_t AddTrigger(const std::string& text, bool ignoreCase);
    // The line closed: partial trigger matches start afresh; undelivered bytes stay.
    void ForgetMatches();

    void Receive(const char* data, size_t size);
    void Deliver();
    size_t Pending() const { return m_rx.size() - m_head; }
    // The bytes not handed over yet (during a chunk's hand-over: those after it).
    std::string_view Undelivered() const { return std::string_view(m_rx).substr(m_head); }
    std::optional<std::chrono::milliseconds> NextDeadline() const;

    class Hold {
    public:
        explicit Hold(OrderedDelivery& order) : m_order(order) { ++m_order.m_holds; }
        ~Hold() { --m_order.m_holds; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        OrderedDelivery& m_order;
    };
    bool Held() const { return m_holds > 0; }

private:
    struct Trigger {
        uint16_t handle;
        TextPattern pattern;
        size_t matched = 0;
    };

    bool Scan();
    // A completed trigger's last byte is the first undelivered byte: its event goes out next.
    bool EventAtFront() const { return !m_completed.empty() && m_scanned == 1; }
    void HandOver(size_t n);
    void RaiseTrigger();

    const Clock* m_clock;
    ChunkFn m_onChunk;
    TriggerFn m_onTrigger;
    std::vector<Trigger> m_triggers;
    uint16_t m_nextHandle = 1;

    std::string m_rx; // received, not yet handed over, from m_head on
    size_t m_head = 0;
    size_t m_scanned = 0; // bytes from m_head already examined for triggers
    // Triggers completed at m_rx[m_head + m_scanned - 1], not yet raised, in trigger order.
    std::deque<uint16_t> m_completed;

    int m_holds = 0;
    bool m_inTrigger = false; // a trigger event is running (only ever one)
    std::chrono::milliseconds m_triggerStarted{0};
};
