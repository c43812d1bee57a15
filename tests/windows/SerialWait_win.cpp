#include "SerialWait.h"

#include <windows.h>

#include <cstdio>

struct SerialWait::State {
    HANDLE port = nullptr;
    HANDLE lineEvent = nullptr;
    Mode mode = Mode::Poll;
    OVERLAPPED overlapped{};
};

SerialWait::SerialWait(SerialLine& line, Mode mode) : m_state(std::make_unique<State>()) {
    m_state->port = reinterpret_cast<HANDLE>(line.NativeHandle());
    m_state->lineEvent = reinterpret_cast<HANDLE>(line.ReadEvent());
    m_state->mode = mode;
    m_state->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (mode == Mode::Event)
        SetCommMask(m_state->port, EV_RXCHAR);
}

SerialWait::~SerialWait() {
    CloseHandle(m_state->overlapped.hEvent);
}

namespace {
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

bool SerialWait::Readable() {
    State& s = *m_state;
    DWORD done = 0;
    ResetEvent(s.overlapped.hEvent);
    switch (s.mode) {
    case Mode::Poll:
        Sleep(10);
        return true;
    case Mode::Line:
        return WaitForSingleObject(s.lineEvent, INFINITE) == WAIT_OBJECT_0;
    case Mode::Event: {
        DWORD events = 0;
        return Finish(s.port, s.overlapped, WaitCommEvent(s.port, &events, &s.overlapped), done,
                      "WaitCommEvent");
    }
    }
    return false;
}
