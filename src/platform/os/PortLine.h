#pragma once
// PortLine: the line under the serial port component, as it reads, writes and breaks on it.
// Two kinds: SerialLine (a local device) and NetLine (a network serial server). Nothing here
// waits for the line.
//
//   Read(buf, n)      what is there now, up to n bytes of the instrument's: bytes > 0; or
//                     wouldBlock (nothing yet); or lost, with the reason
//   Write(data, n)    what the line takes now: bytes > 0 (possibly fewer than n); or wouldBlock;
//                     or lost, with the reason
//   Unsent()/Flush()  bytes the line took but has not passed on yet (a network line's encoded
//                     output): the caller watches for writability while there are any and calls
//                     Flush() then; a local line never has any
//   SetBreak(on)      the break state on or off; a line that cannot carry a break raises
//                     EAPDException naming the way out
//   ShortReadEmpties  whether a Read that returns fewer bytes than asked for leaves the line to
//                     report the next byte through ReadEvent(), so that no read has to find it
//                     empty (POSIX yes, Windows no)
//   Buffered()        bytes already taken off the wire (while opening) wait to be read: read now,
//                     ReadEvent() will not report them
// Read and Write on a closed line report it lost; with n == 0 they report nothing at all.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class PortLine {
public:
    struct Result {
        size_t bytes = 0;
        bool wouldBlock = false;
        bool lost = false;
        std::string reason; // set when lost

        static Result Lost(std::string why) {
            Result r;
            r.lost = true;
            r.reason = std::move(why);
            return r;
        }
        static Result Moved(size_t n) {
            Result r;
            r.bytes = n;
            return r;
        }
        static Result WouldBlock() {
            Result r;
            r.wouldBlock = true;
            return r;
        }
    };

    PortLine() = default;
    virtual ~PortLine() = default;
    PortLine(const PortLine&) = delete;
    PortLine& operator=(const PortLine&) = delete;

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // What the port is, for messages ("/dev/ttyUSB0", "rfc2217://host:2217"); empty while closed.
    virtual const std::string& Device() const = 0;
    // Where Device() led when opened (POSIX devices: the end of its links).
    virtual const std::string& Target() const = 0;

    virtual Result Read(char* buffer, size_t size) = 0;
    virtual Result Write(const char* data, size_t size) = 0;
    virtual bool Unsent() const { return false; }
    virtual Result Flush() { return {}; }
    virtual void SetBreak(bool on) = 0;
    virtual std::intptr_t NativeHandle() const = 0;
    virtual std::intptr_t ReadEvent() const = 0;
    virtual bool ShortReadEmpties() const = 0;
    virtual bool Buffered() const { return false; }
};
