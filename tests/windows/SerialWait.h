#pragma once
// SerialWait: blocks until a serial line may have something to read (or is lost), the way the
// readiness measurement's responder is told to. Readable(taken) is false when waiting failed;
// bytes the wait itself had to read come back in `taken`.
//   Poll   POSIX: poll() on the descriptor; Windows: a 10 ms sleep
//   Event  Windows: an overlapped WaitCommEvent for a received character
//   Read   Windows: an overlapped read that ends with the first byte to arrive
#include "SerialLine.h"

#include <memory>
#include <string>

class SerialWait {
public:
    enum class Mode { Poll, Event, Read };
    SerialWait(SerialLine& line, Mode mode);
    ~SerialWait();
    bool Readable(std::string& taken);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
