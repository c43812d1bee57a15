#include "Timer.h"

#include "Application.h"

TTimer::TTimer(QObject* owner, bool enabled, int interval)
    : QObject(owner), m_enabled(enabled), m_interval(interval) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_enabled && OnTimer)
            GuardedCall(OnTimer);
    });
    Restart();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Restart();
}

void TTimer::SetInterval(int interval) {
    if (interval == m_interval)
        return;
    m_interval = interval;
    Restart();
}

void TTimer::Restart() {
    m_timer.stop();
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
}
