#include "ComPort.h"

#include "Application.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "SelectPortDialog.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr size_t kReadChunk = 4096;
constexpr size_t kReadPerWakeup = 64 * 1024;
// Beyond this much undelivered data (a handler waiting on a box) reading pauses; the
// device and the sender hold the rest, so nothing is lost.
constexpr size_t kRxPauseAt = 1024 * 1024;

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

bool FoldEqual(char a, char b, bool ignoreCase) {
    if (a == b)
        return true;
    if (!ignoreCase)
        return false;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return up(a) == up(b);
}
} // namespace

TApdComPort::TApdComPort(QObject* owner) : QObject(owner) {
    m_resumeTimer.setSingleShot(true);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] { GuardedCall([this] { Dispatch(); }); });
}

TApdComPort::~TApdComPort() {
    if (m_fd >= 0) {
        FlushTx();
        CloseDevice();
    }
}

void TApdComPort::SetOpen(bool open) {
    if (open == Open())
        return;
    if (open)
        OpenDevice();
    else
        CloseDevice();
}

void TApdComPort::EnsureOpen() {
    if (Open())
        return;
    if (!AutoOpen)
        throw EAPDException("Port not open");
    OpenDevice();
}

int TApdComPort::ChoosePort() {
    const std::vector<int> ports = ExistingPorts();
    int chosen = SelectPort ? SelectPort(ports) : SelectPortDialog::Ask(ports);
    if (chosen <= 0)
        throw EAPDException("The ComNumber property of the TApdComPort has not been set");
    return chosen;
}

std::vector<int> TApdComPort::ExistingPorts() {
    std::vector<int> ports;
    for (int n = 1; n <= 50; ++n)
        if (ComPortExists(n))
            ports.push_back(n);
    return ports;
}

void TApdComPort::OpenDevice() {
    if (ComNumber == 0 && PromptForPort)
        ComNumber = ChoosePort();
    if (!ComPortExists(ComNumber))
        throw EAPDException("ie_BadId - Specified comport doesn't exist");
    const std::string device = ComDevicePath(ComNumber);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY)
            throw EAPDException("ie_Open - device already open");
        throw EAPDException(std::string(std::strerror(errno)));
    }
    // Held exclusively while open: a second program (or a second open here) is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw EAPDException("ie_Open - device already open");
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_device = device;
    try {
        ConfigureLine();
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
    m_lineLost = false;
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            [this] { GuardedCall([this] { OnReadable(); }); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            [this] { GuardedCall([this] { OnWritable(); }); });
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        reader->PortOpened();
}

void TApdComPort::ConfigureLine() {
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0)
        throw EAPDException(std::string(std::strerror(errno)));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(Baud);
    if (speed == B0)
        throw EAPDException("Unsupported baud rate " + std::to_string(Baud));
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        throw EAPDException(std::string(std::strerror(errno)));
    // A pseudo-terminal has no modem lines; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIS, &lines);
}

void TApdComPort::CloseDevice() {
    if (m_fd < 0)
        return;
    m_readNotifier.reset();
    m_writeNotifier.reset();
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_txQueue.clear();
    for (Trigger& t : m_triggers)
        t.matched = 0;
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        reader->PortClosed();
}

uint16_t TApdComPort::AddDataTrigger(const std::string& text, bool ignoreCase) {
    EnsureOpen();
    m_triggers.push_back(Trigger{m_nextHandle, text, ignoreCase});
    return m_nextHandle++;
}

void TApdComPort::AddReader(PortReader* reader) {
    if (std::find(m_readers.begin(), m_readers.end(), reader) == m_readers.end())
        m_readers.push_back(reader);
}

void TApdComPort::RemoveReader(PortReader* reader) {
    m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), reader), m_readers.end());
}

TApdComPort::Hold::Hold(TApdComPort& port) : m_port(port) { ++m_port.m_holds; }

TApdComPort::Hold::~Hold() {
    // A dispatch further up the stack carries on by itself; otherwise resume from the loop.
    if (--m_port.m_holds == 0 && m_port.RxSize() > 0 && m_port.m_dispatching == 0)
        m_port.m_resumeTimer.start(0);
}

void TApdComPort::Output(const std::string& text) {
    EnsureOpen();
    if (text.size() > static_cast<size_t>(OutSize) - m_txQueue.size())
        throw EAPDException("Output buffer too small for block");
    m_txQueue += text;
    FlushTx();
}

void TApdComPort::FlushTx() {
    while (m_fd >= 0 && !m_txQueue.empty()) {
        const ssize_t n = ::write(m_fd, m_txQueue.data(), m_txQueue.size());
        if (n > 0) {
            m_txQueue.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            LineLost(std::strerror(errno));
            return;
        }
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_txQueue.empty());
}

void TApdComPort::OnWritable() { FlushTx(); }

void TApdComPort::SendBreak(int ticks, bool /*yield*/) {
    EnsureOpen();
    FlushTx();
    ::ioctl(m_fd, TIOCSBRK);
    const int64_t begun = m_clock->Ticks();
    while (m_clock->Ticks() - begun <= ticks)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::ioctl(m_fd, TIOCCBRK);
}

void TApdComPort::OnReadable() {
    if (m_fd < 0)
        return;
    size_t got = 0;
    char buf[kReadChunk];
    while (got < kReadPerWakeup) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_rx.append(buf, static_cast<size_t>(n));
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        LineLost(n == 0 ? "the line was hung up" : std::strerror(errno));
        break;
    }
    if (m_readNotifier && RxSize() >= kRxPauseAt)
        m_readNotifier->setEnabled(false);
    Dispatch();
}

void TApdComPort::LineLost(const std::string& why) {
    if (m_lineLost)
        return;
    m_lineLost = true;
    m_lostReason = why;
    // Stop watching the descriptor at once: a hung-up line stays readable for ever.
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void TApdComPort::FinishLineLost() {
    if (!m_lineLost || m_fd < 0)
        return;
    const std::string device = m_device;
    CloseDevice();
    throw EAPDException("Communication lost on COM" + std::to_string(ComNumber) + " (" + device +
                        "): " + m_lostReason);
}

bool TApdComPort::ScanForTrigger() {
    const char* data = m_rx.data() + m_rxHead;
    const size_t size = RxSize();
    if (m_triggers.size() == 1 && m_triggers[0].text.size() == 1 && !m_triggers[0].ignoreCase) {
        const void* hit = std::memchr(data + m_scanned, m_triggers[0].text[0], size - m_scanned);
        if (!hit) {
            m_scanned = size;
            return false;
        }
        m_scanned = static_cast<size_t>(static_cast<const char*>(hit) - data) + 1;
        m_pendingHandle = m_triggers[0].handle;
        return true;
    }
    while (m_scanned < size) {
        const char c = data[m_scanned++];
        for (Trigger& t : m_triggers) {
            if (t.text.empty())
                continue;
            if (FoldEqual(c, t.text[t.matched], t.ignoreCase))
                ++t.matched;
            else
                t.matched = FoldEqual(c, t.text[0], t.ignoreCase) ? 1 : 0;
            if (t.matched == t.text.size()) {
                t.matched = 0;
                m_pendingHandle = t.handle;
                return true;
            }
        }
    }
    return false;
}

std::string TApdComPort::TakeRx(size_t n) {
    std::string chunk = m_rx.substr(m_rxHead, n);
    m_rxHead += n;
    m_scanned -= n;
    if (m_rxHead == m_rx.size()) {
        m_rx.clear();
        m_rxHead = 0;
    } else if (m_rxHead > 64 * 1024 && m_rxHead > m_rx.size() / 2) {
        m_rx.erase(0, m_rxHead);
        m_rxHead = 0;
    }
    return chunk;
}

void TApdComPort::HandOver(const std::string& chunk) {
    // Counts as a hold: a box opened by a reader must not let later bytes overtake these.
    Hold hold(*this);
    for (PortReader* reader : std::vector<PortReader*>(m_readers))
        if (std::find(m_readers.begin(), m_readers.end(), reader) != m_readers.end())
            reader->PortData(chunk.data(), chunk.size());
}

void TApdComPort::Dispatch() {
    ++m_dispatching;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_dispatching};
    while (RxSize() > 0) {
        if (m_holds > 0)
            return; // the last hold's release resumes
        if (m_triggerDepth > 0) {
            const auto waited = m_clock->Now() - m_triggerStarted;
            if (waited < kTriggerWait) {
                m_resumeTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        kTriggerWait - waited) + std::chrono::milliseconds(1));
                return;
            }
        }
        if (!m_triggerPending)
            m_triggerPending = ScanForTrigger();
        if (!m_triggerPending) {
            HandOver(TakeRx(RxSize()));
            continue;
        }
        if (m_scanned > 1) {
            HandOver(TakeRx(m_scanned - 1));
            continue;
        }
        // The trigger's last byte is at the front: raise the event, then it goes out with the
        // next chunk. Marked first so that a nested dispatch cannot raise it again.
        m_triggerPending = false;
        const uint16_t handle = m_pendingHandle;
        const auto outerStarted = m_triggerStarted;
        m_triggerStarted = m_clock->Now();
        ++m_triggerDepth;
        if (OnTriggerData)
            GuardedCall([this, handle] { OnTriggerData(this, handle); });
        --m_triggerDepth;
        m_triggerStarted = outerStarted;
    }
    if (m_readNotifier && !m_lineLost && !m_readNotifier->isEnabled())
        m_readNotifier->setEnabled(true);
    FinishLineLost();
}
