/*
 * Waits in poll() without a time limit, whatever mode is asked for.
 */
#include "SerialWait.h"

#include <poll.h>

#include <cerrno>

struct SerialWait::State {
    SerialLine& line;
};

SerialWait::SerialWait(SerialLine& line, Mode) : m_state(std::make_unique<State>(State{line})) {}
SerialWait::~SerialWait() = default;

bool SerialWait::Readable(std::string&) {
    pollfd p{static_cast<int>(m_state->line.NativeHandle()), POLLIN, 0};
    // A signal can interrupt poll(); that is no failure, so waiting resumes.
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}
