/*
 * Counts the interval on a scheduler's alarm: a changed setting stops and restarts the count
 * through Restart, and Fire starts the next one itself.
 */
#include "Timer.h"

#include "Application.h"
#include "QtScheduler.h"

TTimer::TTimer(QObject* owner, bool enabled, int interval)
    : QObject(owner), m_enabled(enabled), m_interval(interval) {
    SetScheduler(QtScheduler());
}

TTimer::~TTimer() = default;

void TTimer::SetScheduler(Scheduler& scheduler) {
    m_alarm = scheduler.NewAlarm([this] { Fire(); });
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
    m_alarm->Stop();
    if (m_enabled && m_interval > 0)
        m_alarm->Start(std::chrono::milliseconds(m_interval));
}

void TTimer::Fire() {
    if (!m_enabled || m_interval <= 0)
        return;
    // Started ahead of the handler, so time spent in OnTimer does not delay the count, and a
    // handler that disables the timer still stops it.
    m_alarm->Start(std::chrono::milliseconds(m_interval));
    if (OnTimer)
        GuardedCall(OnTimer);
}
