/*
 * Implements the scheduler on Qt: each alarm wraps its own single-shot timer, and the clock is the
 * shared steady one. Callbacks run from the event loop, not from inside Start().
 */
#include "QtScheduler.h"

#include <QTimer>

namespace {
class QtAlarm final : public Scheduler::Alarm {
public:
    explicit QtAlarm(std::function<void()> fire) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [fire = std::move(fire)] {
            if (fire)
                fire();
        });
    }
    void Start(std::chrono::milliseconds after) override {
        // A time already past counts as zero and fires on a coming pass of the event loop;
        // starting a running alarm restarts it.
        m_timer.start(std::max(after, std::chrono::milliseconds(0)));
    }
    void Stop() override { m_timer.stop(); }
    bool Active() const override { return m_timer.isActive(); }
    std::chrono::milliseconds Remaining() const override {
        // QTimer reports a negative time when stopped; callers get zero instead.
        return m_timer.isActive() ? m_timer.remainingTimeAsDuration()
                                  : std::chrono::milliseconds(0);
    }

private:
    QTimer m_timer;
};

class QtTimers final : public Scheduler {
public:
    const Clock& GetClock() const override { return SteadyClock::Instance(); }
    std::unique_ptr<Alarm> NewAlarm(std::function<void()> fire) override {
        return std::make_unique<QtAlarm>(std::move(fire));
    }
};
} // namespace

Scheduler& QtScheduler() {
    static QtTimers scheduler;
    return scheduler;
}
