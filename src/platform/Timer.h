#pragma once
// TTimer: a repeating window timer.
//   Enabled := true while false    starts a full Interval from now
//   Enabled := its current value   changes nothing (a running count goes on)
//   Interval := new value, enabled restarts the count with the new value
//   Interval := its current value  changes nothing
//   Interval 0                     never fires
// OnTimer runs on the user-interface thread through GuardedCall; the next interval is counted
// from the moment it fires, so a handler that waits on a box is entered again, nested.
// Time comes from a Scheduler: Qt's timers unless a test puts in a manual one.

#include "Scheduler.h"

#include <QObject>

#include <functional>
#include <memory>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr, bool enabled = true, int interval = 1000);
    ~TTimer() override;

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void SetInterval(int interval);
    std::function<void()> OnTimer;

    // A running count starts afresh on the new scheduler.
    void SetScheduler(Scheduler& scheduler);

private:
    void Restart();
    void Fire();

    bool m_enabled;
    int m_interval;
    std::unique_ptr<Scheduler::Alarm> m_alarm;
};
