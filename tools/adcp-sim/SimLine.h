#pragma once
// The simulator's end of the line, and the COM-port link that points the program at it.
//
// SimLine::OpenPty: a new pseudo-terminal. The master is ours (non-blocking); we also keep a slave
// descriptor open ourselves, so that the program may close and reopen the slave without the master
// ever seeing a hang-up, and set the slave raw (no CR/LF translation, no echo) at `baud`.
// SimLine::OpenDevice: a serial device in raw mode, 8N1, no flow control, at `baud`, with breaks
// marked (PARMRK) so that InputDecoder::Kind::Marked finds them.
// Both set the rate as the program's line does (SerialRate.h) and throw std::runtime_error
// "<path> does not take <baud> baud: ..." when the driver refuses it or runs at another;
// std::system_error naming the path on any other failure. Close() (or destruction) closes every
// descriptor; for a pseudo-terminal the program then reads end-of-file or EIO.
//
// ComLink makes <prefix>/dosdevices/com<n> a symbolic link to the line (creating dosdevices/,
// replacing what stood there) and removes it on destruction if it still points at the same target.

#include "InputDecoder.h"

#include <string>

class SimLine {
public:
    static SimLine OpenPty(int baud);
    static SimLine OpenDevice(const std::string& path, int baud);

    SimLine(SimLine&& other) noexcept;
    SimLine& operator=(SimLine&&) = delete;
    SimLine(const SimLine&) = delete;
    ~SimLine();

    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    InputDecoder::Kind Kind() const { return m_kind; }
    // The rate the host has set on a pseudo-terminal (the master shares the slave's settings),
    // or 0 on a device, where a mismatch garbles the bytes on the wire itself.
    int HostRate() const;
    void Close();

private:
    SimLine(int fd, int slaveFd, std::string path, InputDecoder::Kind kind)
        : m_fd(fd), m_slaveFd(slaveFd), m_path(std::move(path)), m_kind(kind) {}

    int m_fd = -1;
    int m_slaveFd = -1;
    std::string m_path;
    InputDecoder::Kind m_kind;
};

class ComLink {
public:
    ComLink(const std::string& prefix, int com, const std::string& target);
    ComLink(const ComLink&) = delete;
    ComLink& operator=(const ComLink&) = delete;
    ~ComLink();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_target;
};
