#pragma once
// TTimer: a repeating window timer.
//   Enabled := true while false    starts a full Interval from now
//   Enabled := its current value   changes nothing (a running count goes on)
//   Interval := new value, enabled restarts the count with the new value
//   Interval := its current value  changes nothing
//   Interval 0                     never fires
// OnTimer runs on the user-interface thread through GuardedCall.

#include <QObject>
#include <QTimer>

#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr, bool enabled = true, int interval = 1000);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void SetInterval(int interval);
    std::function<void()> OnTimer;

private:
    void Restart();

    bool m_enabled;
    int m_interval;
    QTimer m_timer;
};
