#pragma once
// SerialWait: blocks until a serial line may have something to read (or is lost), the way the
// readiness measurement's responder is told to. Readable() is false when waiting failed.
//   Poll   POSIX: poll() on the descriptor; Windows: a 10 ms sleep
//   Event  Windows: an overlapped WaitCommEvent for a received character
//   Line   the line's own ReadEvent() (POSIX: as Poll), as the program waits
#include "SerialLine.h"

#include <memory>

class SerialWait {
public:
    enum class Mode { Poll, Event, Line };
    SerialWait(SerialLine& line, Mode mode);
    ~SerialWait();
    bool Readable();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
