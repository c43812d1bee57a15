/*
 * Runs alarms against a clock that Advance moves on, so callbacks fire inside that call, in order
 * of due time. An alarm is active exactly while m_armed has an entry for it: Start adds one, Stop
 * and the destructor remove it, and Advance takes it out before firing. Alarms keep a reference to
 * their scheduler and use it when destroyed, so the scheduler must outlive them.
 */
#include "Scheduler.h"

#include <algorithm>

class ManualScheduler::ManualAlarm final : public Scheduler::Alarm {
public:
    ManualAlarm(ManualScheduler& owner, std::function<void()> fire)
        : m_owner(owner), m_fire(std::move(fire)) {}
    ~ManualAlarm() override { m_owner.Disarm(this); }

    void Start(std::chrono::milliseconds after) override {
        m_owner.Arm(this, m_owner.m_clock.Now() + std::max(after, std::chrono::milliseconds(0)));
    }
    void Stop() override { m_owner.Disarm(this); }
    bool Active() const override { return m_owner.Find(this) != nullptr; }
    std::chrono::milliseconds Remaining() const override {
        const Entry* e = m_owner.Find(this);
        return e ? e->due - m_owner.m_clock.Now() : std::chrono::milliseconds(0);
    }
    void Fire() const {
        // A copy: the callback may destroy this alarm.
        if (const std::function<void()> fire = m_fire)
            fire();
    }

private:
    ManualScheduler& m_owner;
    std::function<void()> m_fire;
};

ManualScheduler::ManualScheduler() = default;
ManualScheduler::~ManualScheduler() = default;

std::unique_ptr<Scheduler::Alarm> ManualScheduler::NewAlarm(std::function<void()> fire) {
    return std::make_unique<ManualAlarm>(*this, std::move(fire));
}

void ManualScheduler::Arm(ManualAlarm* alarm, std::chrono::milliseconds due) {
    // Keeps one entry per alarm. A restarted alarm gets a new order number and so fires after
    // others already due at the same time.
    Disarm(alarm);
    m_armed.push_back({alarm, due, m_nextOrder++});
}

void ManualScheduler::Disarm(ManualAlarm* alarm) {
    m_armed.erase(std::remove_if(m_armed.begin(), m_armed.end(),
                                 [alarm](const Entry& e) { return e.alarm == alarm; }),
                  m_armed.end());
}

// The pointer is good only until m_armed next changes.
const ManualScheduler::Entry* ManualScheduler::Find(const ManualAlarm* alarm) const {
    for (const Entry& e : m_armed)
        if (e.alarm == alarm)
            return &e;
    return nullptr;
}

std::optional<std::chrono::milliseconds> ManualScheduler::NextDue() const {
    if (m_armed.empty())
        return std::nullopt;
    return std::min_element(m_armed.begin(), m_armed.end(),
                            [](const Entry& a, const Entry& b) {
                                return a.due < b.due || (a.due == b.due && a.order < b.order);
                            })
        ->due;
}

void ManualScheduler::Advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds until = m_clock.Now() + by;
    // The earliest entry is looked up anew each round, as a callback may start, stop or destroy
    // alarms. With Advance(100), an alarm that restarts itself for 30 fires at 30, 60 and 90.
    while (!m_armed.empty()) {
        const auto next =
            std::min_element(m_armed.begin(), m_armed.end(), [](const Entry& a, const Entry& b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
        if (next->due > until)
            break;
        ManualAlarm* alarm = next->alarm;
        if (next->due > m_clock.Now())
            m_clock.Set(next->due);
        // Erased before firing, so that the callback finds the alarm inactive and a Start in it is
        // not undone; `next` is invalid from here on.
        m_armed.erase(next);
        alarm->Fire();
    }
    // A nested Advance may already have gone further.
    if (m_clock.Now() < until)
        m_clock.Set(until);
}
