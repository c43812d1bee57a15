#include "LineWatch.h"

#include <QTimer>
#include <QWinEventNotifier>

#include <chrono>

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(10);
}

struct LineWatch::Source {
    std::unique_ptr<QWinEventNotifier> event; // reading
    QTimer timer;                             // writing
};

LineWatch::LineWatch(std::intptr_t handle, Direction direction, std::function<void()> ready)
    : m_source(std::make_unique<Source>()) {
    if (direction == Direction::Read) {
        m_source->event = std::make_unique<QWinEventNotifier>(reinterpret_cast<Qt::HANDLE>(handle));
        QWinEventNotifier* event = m_source->event.get();
        QObject::connect(event, &QWinEventNotifier::activated, event,
                         [ready = std::move(ready)] { ready(); });
        event->setEnabled(true);
        return;
    }
    m_source->timer.setInterval(kPollInterval);
    // Queued, so that the tick is over when `ready` runs: a timer does not fire again while
    // its own tick is being handled, and a handler that opens a box (a nested event loop)
    // must not stop the writing. A call still queued when the watch is disabled is dropped.
    QTimer* timer = &m_source->timer;
    QObject::connect(
        timer, &QTimer::timeout, timer,
        [timer, ready = std::move(ready)] {
            if (timer->isActive())
                ready();
        },
        Qt::QueuedConnection);
    timer->start();
}

LineWatch::~LineWatch() = default;

void LineWatch::SetEnabled(bool enabled) {
    if (m_source->event)
        m_source->event->setEnabled(enabled);
    else if (!enabled)
        m_source->timer.stop();
    else if (!m_source->timer.isActive())
        m_source->timer.start();
}

bool LineWatch::IsEnabled() const {
    return m_source->event ? m_source->event->isEnabled() : m_source->timer.isActive();
}
