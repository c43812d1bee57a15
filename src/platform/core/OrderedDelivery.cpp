#include "OrderedDelivery.h"

namespace {
// The dead front of the buffer is cut off once it is this long and at least half of it, so
// appending and taking stay linear however the bytes arrive.
constexpr size_t kCompactAt = 64 * 1024;
} // namespace

uint16_t OrderedDelivery::AddTrigger(const std::string& text, bool ignoreCase) {
    m_triggers.push_back(Trigger{m_nextHandle, TextPattern(text, ignoreCase)});
    return m_nextHandle++;
}

void OrderedDelivery::ForgetMatches() {
    for (Trigger& t : m_triggers)
        t.matched = 0;
}

void OrderedDelivery::Receive(const char* data, size_t size) {
    m_rx.append(data, size);
}

std::optional<std::chrono::milliseconds> OrderedDelivery::NextDeadline() const {
    if (Pending() == 0 || m_holds > 0)
        return std::nullopt;
    const std::chrono::milliseconds now = m_clock->Now();
    if (m_inTrigger) {
        if (now < m_triggerStarted + kTriggerWait)
            return m_triggerStarted + kTriggerWait;
        if (EventAtFront())
            return std::nullopt;
    }
    return now;
}

// Examines bytes from m_scanned on until a trigger completes; whether one has.
bool OrderedDelivery::Scan() {
    const char* data = m_rx.data() + m_head;
    const size_t size = Pending();
    if (m_triggers.size() == 1) {
        Trigger& t = m_triggers[0];
        if (t.pattern.Find(data, size, m_scanned, t.matched)) {
            t.matched = 0;
            m_completed.push_back(t.handle);
        }
        return !m_completed.empty();
    }
    while (m_scanned < size && m_completed.empty()) {
        const char c = data[m_scanned++];
        for (Trigger& t : m_triggers) {
            if (t.pattern.Empty())
                continue;
            t.matched = t.pattern.Step(t.matched, c);
            if (t.matched == t.pattern.Size()) {
                t.matched = 0;
                m_completed.push_back(t.handle);
            }
        }
    }
    return !m_completed.empty();
}

void OrderedDelivery::HandOver(size_t n) {
    // Taken off first: a nested Deliver from a reader's box must not hand these over again.
    const std::string chunk = m_rx.substr(m_head, n);
    m_head += n;
    m_scanned -= n;
    if (m_head == m_rx.size()) {
        m_rx.clear();
        m_head = 0;
    } else if (m_head > kCompactAt && m_head > m_rx.size() / 2) {
        m_rx.erase(0, m_head);
        m_head = 0;
    }
    Hold hold(*this);
    if (m_onChunk)
        m_onChunk(chunk.data(), chunk.size());
}

void OrderedDelivery::RaiseTrigger() {
    // Marked raised first, so that a nested Deliver cannot raise it again.
    const uint16_t handle = m_completed.front();
    m_completed.pop_front();
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{m_inTrigger};
    m_inTrigger = true;
    m_triggerStarted = m_clock->Now();
    if (m_onTrigger)
        m_onTrigger(handle);
}

void OrderedDelivery::Deliver() {
    while (Pending() > 0) {
        if (m_holds > 0)
            return; // the last release makes NextDeadline "now"
        if (m_inTrigger && m_clock->Now() - m_triggerStarted < kTriggerWait)
            return;
        if (m_completed.empty() && !Scan())
            HandOver(Pending());
        else if (!EventAtFront())
            HandOver(m_scanned - 1);
        else if (m_inTrigger)
            return; // raised when the running event returns, by the Deliver it was raised from
        else
            RaiseTrigger(); // its last byte is at the front and goes out with the next chunk
    }
}
