/*
 * Tracks one moment, when the line falls free: Sent() pushes it forward, and Allowance() and
 * NextSlot() compare it with now.
 */
#include "Pacer.h"

#include <algorithm>
#include <limits>

Pacer::Pacer(int baud) : m_byteTime(baud > 0 ? Us{10'000'000 / baud} : Us{0}) {}

Pacer::Us Pacer::LineFree(Us now) const {
    if (!m_started)
        return now - kSlack;
    return std::max(m_lineFree, now - kSlack);
}

std::size_t Pacer::Allowance(Us now) const {
    if (m_byteTime.count() == 0)
        return std::numeric_limits<std::size_t>::max();
    const Us free = LineFree(now);
    if (free > now)
        return 0;
    return static_cast<std::size_t>((now - free) / m_byteTime) + 1;
}

void Pacer::Sent(std::size_t count, Us now) {
    m_lineFree = LineFree(now) + m_byteTime * static_cast<Us::rep>(count);
    m_started = true;
}

Pacer::Us Pacer::NextSlot(Us now) const {
    if (m_byteTime.count() == 0)
        return now;
    return std::max(LineFree(now), now);
}
