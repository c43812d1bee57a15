/*
 * Offers three ways of waiting behind one blocking call. Event and Read start an overlapped
 * operation and pass it to Finish, sharing the OVERLAPPED in State, so one wait must end before
 * the next begins. The port handle is only borrowed: the destructor closes the event alone.
 */
#include "SerialWait.h"

#include <windows.h>

#include <cstdio>

struct SerialWait::State {
    HANDLE port = nullptr;
    Mode mode = Mode::Poll;
    OVERLAPPED overlapped{};
};

SerialWait::SerialWait(SerialLine& line, Mode mode) : m_state(std::make_unique<State>()) {
    m_state->port = reinterpret_cast<HANDLE>(line.NativeHandle());
    m_state->mode = mode;
    m_state->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (mode == Mode::Event)
        SetCommMask(m_state->port, EV_RXCHAR);
}

SerialWait::~SerialWait() {
    CloseHandle(m_state->overlapped.hEvent);
}

namespace {
// Blocks until the operation has ended, which keeps the caller's local variables alive while
// Windows may still write to them. ERROR_IO_PENDING only means that it is still running.
bool Finish(HANDLE port, OVERLAPPED& overlapped, BOOL started, DWORD& done, const char* what) {
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        std::fprintf(stderr, "%s: error %lu\n", what, GetLastError());
        return false;
    }
    if (!GetOverlappedResult(port, &overlapped, &done, TRUE)) {
        std::fprintf(stderr, "%s ended: error %lu\n", what, GetLastError());
        return false;
    }
    return true;
}
} // namespace

bool SerialWait::Readable(std::string& taken) {
    State& s = *m_state;
    DWORD done = 0;
    ResetEvent(s.overlapped.hEvent);
    switch (s.mode) {
    case Mode::Poll:
        Sleep(10);
        return true;
    case Mode::Event: {
        DWORD events = 0;
        return Finish(s.port, s.overlapped, WaitCommEvent(s.port, &events, &s.overlapped), done,
                      "WaitCommEvent");
    }
    case Mode::Read: {
        // Wait for the first byte without limit, then end at once with it.
        COMMTIMEOUTS wait{MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};
        COMMTIMEOUTS now{MAXDWORD, 0, 0, 0, 0};
        char first = 0;
        SetCommTimeouts(s.port, &wait);
        const bool ok =
            Finish(s.port, s.overlapped, ReadFile(s.port, &first, 1, nullptr, &s.overlapped), done,
                   "ReadFile");
        // Time-outs belong to the port, not to one read, so without this later reads would also
        // wait for a first byte.
        SetCommTimeouts(s.port, &now);
        // A read can succeed with no byte, and then `first` holds nothing received.
        if (ok && done == 1)
            taken.push_back(first);
        return ok;
    }
    }
    return false;
}
