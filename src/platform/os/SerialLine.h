#pragma once
// SerialLine: the device under a serial port, held exclusively, set to 8 data bits, no parity,
// 1 stop bit, no flow control, with DTR and RTS raised where the device has them (a
// pseudo-terminal has none, which is no error). Nothing here waits for the line.
//
//   Open(n, baud)    COM n through HostPaths; a failure raises EAPDException and leaves the
//                    line closed. Its first line is fixed, a second (after "\r", POSIX) names
//                    the port, the device and what to do:
//                      COM n does not exist     "ie_BadId - Specified comport doesn't exist"
//                                               "COM1 is <link> -> /dev/ttyUSB0, which does not
//                                               exist: check that the adapter is plugged in."
//                      held by another holder   "ie_Open - device already open"
//                                               "COM1 (/dev/ttyUSB0) is held by minicom, process
//                                               17659: close it there, then try again."
//                      no serial line           "Cannot open COM1 (/dev/null): not a serial
//                                               device"
//                                               "COM1 is <link> -> /dev/null, which is not a
//                                               terminal device: link COM1 to a serial device
//                                               such as /dev/ttyUSB0 with vantrel-setup ..."
//                                               (DeviceAccess.h's notALine: also /dev/tty,
//                                               /dev/console, the session's own terminal)
//                      a rate the driver refuses "Unsupported baud rate <baud>" and the port
//                      anything else            "Cannot open COM1 (/dev/ttyUSB0): <system text>",
//                                               for a permission error the device's group and
//                                               the fix ("sudo usermod -aG dialout $USER, ...")
//                    Any rate the driver takes, inside the termios table or not (Windows: the
//                    driver's answer alone, and a rate it changes is refused too; no second
//                    lines there).
//                    POSIX also: the device is claimed (LineClaim.h: lock files under every
//                    name, flock, exclusive mode, the driver's low-latency flag, a guard
//                    process); a lock naming no process refuses with "COM1 (/dev/ttyUSB0) is
//                    locked by <lock file>, which names no process: ..."
//                    The line's settings (termios and rate) as found are given back when it
//                    is closed.
//   OpenDevice(path, baud)
//                    POSIX: the same for a device named by its path, "COM n" in the texts
//                    replaced by the path
//   SetRate(baud)    POSIX: another rate on the open line; false when the driver refuses it
//                    or falls back to another
//   Read(buf, n)     what is there now, up to n bytes: bytes > 0; or wouldBlock (nothing yet);
//                    or lost, with the reason (peer hang-up, adapter pulled, I/O error)
//   Write(data, n)   what the device takes now: bytes > 0 (possibly fewer than n); or
//                    wouldBlock (its queue is full); or lost, with the reason. Windows: one
//                    write of up to 4096 bytes at a time is in the driver's hands and counts
//                    as taken; the next Write would block until it has gone
//   SetBreak(on)     puts the line into the break state or ends it
//   Close()          releases the device (POSIX: the claim given back as it was); no-op
//                    when closed (the destructor closes too).
//                    Windows: a write still in the driver's hands gets 2 s to leave
//   NativeHandle()   POSIX: the descriptor, to watch for readiness; Windows: the comm handle;
//                    -1 while closed
//   ReadEvent()      what to wait on for the next byte: POSIX the descriptor; Windows an
//                    event, signalled once a byte has come (or the line failed) since the
//                    opening or since a Read reported wouldBlock: both leave a one-byte read
//                    pending for it; -1 while closed
// Read and Write on a closed line report it lost; with n == 0 they report nothing at all.

#include "PortLine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Whether a SerialLine::Read that returns fewer bytes than asked for leaves the line to report
// the next byte through ReadEvent() (POSIX: the descriptor's readiness), so that no read has to
// find the line empty. On Windows only a Read that reports wouldBlock waits for the next byte.
#ifdef _WIN32
inline constexpr bool kSerialShortReadEmpties = false;
#else
inline constexpr bool kSerialShortReadEmpties = true;
#endif

class SerialLine : public PortLine {
public:
    SerialLine();
    ~SerialLine() override;

    // Where UUCP lock files live (POSIX; "/run/lock" unless a test points elsewhere).
    static void SetLockDirectory(const std::string& directory);
    static const std::string& LockDirectory();

    void Open(int comNumber, int baud);
    void OpenDevice(const std::string& path, int baud);
    bool SetRate(int baud);
    void Close() override;
    bool IsOpen() const override { return m_port != nullptr; }
    const std::string& Device() const override { return m_device; } // empty while closed
    // The device Device() led to when opened (POSIX: the end of its links); empty while closed.
    const std::string& Target() const override { return m_target; }

    Result Read(char* buffer, size_t size) override;
    Result Write(const char* data, size_t size) override;
    void SetBreak(bool on) override;
    std::intptr_t NativeHandle() const override;
    std::intptr_t ReadEvent() const override;
    bool ShortReadEmpties() const override { return kSerialShortReadEmpties; }

private:
    void OpenPath(const std::string& com, int comNumber, const std::string& path, int baud);

    struct Port; // the open device; its shape is the host's
    std::unique_ptr<Port> m_port;
    std::string m_device;
    std::string m_target;
};
