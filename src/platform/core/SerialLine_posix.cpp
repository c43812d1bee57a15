#include "SerialLine.h"

#include "Exceptions.h"
#include "HostPaths.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t SpeedFor(int baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
    }
}

std::string SystemText(int error) {
    return std::strerror(error);
}

SerialLine::Result Lost(std::string reason) {
    SerialLine::Result result;
    result.lost = true;
    result.reason = std::move(reason);
    return result;
}

SerialLine::Result WouldBlock() {
    SerialLine::Result result;
    result.wouldBlock = true;
    return result;
}

void Configure(int fd, int baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw EAPDException(SystemText(errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(baud);
    if (speed == B0)
        throw EAPDException("Unsupported baud rate " + std::to_string(baud));
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw EAPDException(SystemText(errno));
    // A pseudo-terminal has no modem lines; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
}

} // namespace

struct SerialLine::Port {
    explicit Port(int descriptor) : fd(descriptor) {}
    ~Port() {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int fd;
};

SerialLine::SerialLine() = default;

SerialLine::~SerialLine() = default;

void SerialLine::Open(int comNumber, int baud) {
    Close();
    if (!ComPortExists(comNumber))
        throw EAPDException("ie_BadId - Specified comport doesn't exist");
    const std::string device = ComDevicePath(comNumber);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY)
            throw EAPDException("ie_Open - device already open");
        throw EAPDException(SystemText(errno));
    }
    auto port = std::make_unique<Port>(fd);
    // Held exclusively while open: a second program (or a second open here) is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw EAPDException("ie_Open - device already open");
    ::ioctl(fd, TIOCEXCL);
    Configure(fd, baud);
    m_port = std::move(port);
    m_device = device;
}

void SerialLine::Close() {
    m_port.reset();
    m_device.clear();
}

SerialLine::Result SerialLine::Read(char* buffer, size_t size) {
    if (size == 0)
        return {};
    const int fd = m_port ? m_port->fd : -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            Result result;
            result.bytes = static_cast<size_t>(n);
            return result;
        }
        if (n == 0)
            return Lost("the line was hung up");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return WouldBlock();
        return Lost(SystemText(errno));
    }
}

SerialLine::Result SerialLine::Write(const char* data, size_t size) {
    if (size == 0)
        return {};
    const int fd = m_port ? m_port->fd : -1;
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            Result result;
            result.bytes = static_cast<size_t>(n);
            return result;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return WouldBlock();
        if (errno == EINTR)
            continue;
        return Lost(SystemText(errno));
    }
}

void SerialLine::SetBreak(bool on) {
    if (m_port)
        ::ioctl(m_port->fd, on ? TIOCSBRK : TIOCCBRK);
}

std::intptr_t SerialLine::NativeHandle() const {
    return m_port ? m_port->fd : -1;
}
