/*
 * Watches one descriptor through a Qt socket notifier, which calls the given function from the
 * event loop while the line is ready.
 */
#include "LineWatch.h"

#include <QSocketNotifier>

struct LineWatch::Source {
    Source(std::intptr_t handle, Direction direction)
        : notifier(static_cast<qintptr>(handle),
                   direction == Direction::Read ? QSocketNotifier::Read : QSocketNotifier::Write) {}
    QSocketNotifier notifier;
};

LineWatch::LineWatch(std::intptr_t handle, Direction direction, std::function<void()> ready)
    : m_source(std::make_unique<Source>(handle, direction)) {
    // The notifier is also the connection's context and owns the callback, so both end with the
    // watch.
    QObject::connect(&m_source->notifier, &QSocketNotifier::activated, &m_source->notifier,
                     std::move(ready));
}

LineWatch::~LineWatch() = default;

void LineWatch::SetEnabled(bool enabled) {
    m_source->notifier.setEnabled(enabled);
}

bool LineWatch::IsEnabled() const {
    return m_source->notifier.isEnabled();
}
