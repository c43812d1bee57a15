#pragma once
// SerialLine: the device under a serial port, held exclusively, set to 8 data bits, no parity,
// 1 stop bit, no flow control, with DTR and RTS raised where the device has them (a
// pseudo-terminal has none, which is no error). Nothing here waits for the line.
//
//   Open(n, baud)    COM n through HostPaths; a failure raises EAPDException and leaves the
//                    line closed:
//                      COM n does not exist     "ie_BadId - Specified comport doesn't exist"
//                      held by another holder   "ie_Open - device already open"
//                      POSIX: no termios speed  "Unsupported baud rate <baud>"
//                      anything else            the system's description
//                    Windows: any rate the driver takes and keeps; one it changes is refused
//                    as "Unsupported baud rate <baud>".
//   Read(buf, n)     what is there now, up to n bytes: bytes > 0; or wouldBlock (nothing yet);
//                    or lost, with the reason (peer hang-up, adapter pulled, I/O error)
//   Write(data, n)   what the device takes now: bytes > 0 (possibly fewer than n); or
//                    wouldBlock (its queue is full); or lost, with the reason. Windows: one
//                    write of up to 4096 bytes at a time is in the driver's hands and counts
//                    as taken; the next Write would block until it has gone
//   SetBreak(on)     puts the line into the break state or ends it
//   Close()          releases the device; no-op when closed (the destructor closes too).
//                    Windows: a write still in the driver's hands gets 2 s to leave
//   NativeHandle()   POSIX: the descriptor, to watch for readiness; Windows: the comm handle;
//                    -1 while closed
// Read and Write on a closed line report it lost; with n == 0 they report nothing at all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class SerialLine {
public:
    struct Result {
        size_t bytes = 0;
        bool wouldBlock = false;
        bool lost = false;
        std::string reason; // set when lost
    };

    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    void Open(int comNumber, int baud);
    void Close();
    bool IsOpen() const { return m_port != nullptr; }
    const std::string& Device() const { return m_device; } // empty while closed

    Result Read(char* buffer, size_t size);
    Result Write(const char* data, size_t size);
    void SetBreak(bool on);
    std::intptr_t NativeHandle() const;

private:
    struct Port; // the open device; its shape is the host's
    std::unique_ptr<Port> m_port;
    std::string m_device;
};
