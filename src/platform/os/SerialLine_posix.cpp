/*
 * Opens a serial device, sets it to raw mode at the wanted rate and moves bytes without blocking.
 * Open and OpenDevice both close the old line first and meet in OpenPath, which inspects the
 * device, claims it, remembers its settings, configures it and only then stores the new Port in
 * the object. Refusals leave as EAPDException, and the Port's destructor undoes whatever had been
 * done by then. The lock directory is shared by all lines and is read when a Port is made.
 */
#include "SerialLine.h"

#include "DeviceAccess.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "LineClaim.h"
#include "SerialRate.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string g_lockDirectory = DefaultLockDirectory();

std::string SystemText(int error) {
    return std::strerror(error);
}

// The outcomes of a read or a write, as every line reports them.
constexpr auto& Lost = PortLine::Result::Lost;
constexpr auto& WouldBlock = PortLine::Result::WouldBlock;
// Callers pass only positive counts, so the cast to an unsigned type is exact.
PortLine::Result Moved(ssize_t bytes) {
    return PortLine::Result::Moved(static_cast<size_t>(bytes));
}

// The texts of a failed opening: the first line as the port component has always worded it,
// then what the host knows of the port, the device and what to do.
struct PortName {
    std::string com;    // "COM1"
    std::string device; // "/dev/ttyUSB0"
    std::string Both() const { return com + " (" + device + ")"; }
};

[[noreturn]] void Refuse(const std::string& first, const std::string& second) {
    throw EAPDException(second.empty() ? first : first + "\r" + second);
}

[[noreturn]] void RefuseSystem(const PortName& port, int error, const DeviceFacts* facts) {
    std::string second;
    // Only a permission error with known device facts gets a second line; Configure passes no
    // facts, so its system errors stay at one line.
    if (error == EACCES && facts) {
        const std::string fix = PermissionFix(*facts);
        if (!fix.empty())
            second = port.device + " belongs to group " + facts->group + ": " + fix + ".";
    }
    Refuse("Cannot open " + port.Both() + ": " + SystemText(error), second);
}

[[noreturn]] void RefuseHeld(const PortName& port, const LineHeld& held) {
    // Here `holder` is printed as the lock itself, not as a program that could be closed.
    if (held.unreadableLock)
        Refuse("ie_Open - device already open",
               port.Both() + " is locked by " + held.holder +
                   ", which names no process: if no program uses the line, remove it, then try "
                   "again.");
    Refuse("ie_Open - device already open",
           port.Both() + " is held by " + held.holder + ": close it there, then try again.");
}

void Configure(int fd, int baud, const PortName& port) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        RefuseSystem(port, errno, nullptr);
    ::cfmakeraw(&tio);
    // CSIZE masks the whole size field, which must be cleared before CS8 is put in. CLOCAL makes
    // the driver ignore the carrier signal, and CREAD turns the receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN at 0 an empty line could read as 0 bytes, which Read takes for a hang-up; at 1 it
    // gives EAGAIN instead.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // `tio` still carries the speed it was read with, so the new rate has to be set after this
    // call.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        RefuseSystem(port, errno, nullptr);
    // Every rate goes through the arbitrary-rate interface, in the table or not. The driver has
    // the last word: one that cannot do the rate refuses it or falls back to another.
    const int set = SetLineRate(fd, baud);
    // After a success the rate is read back, which exposes a driver that fell back to another; a
    // nonzero result is judged as it stands.
    const int reported = set == 0 ? LineRate(fd) : set;
    if (!RateAccepted(baud, reported))
        Refuse("Unsupported baud rate " + std::to_string(baud),
               port.Both() + " does not take " + std::to_string(baud) +
                   " baud: choose a rate the adapter supports and set it with vantrel-setup "
                   "--baud N.");
    // A pseudo-terminal has no modem lines; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
}

} // namespace

struct SerialLine::Port {
    explicit Port(std::vector<std::string> chain) : claim(g_lockDirectory, std::move(chain)) {}
    // Runs for a half-finished opening too: `found` is empty if Remember was not reached, and `fd`
    // is -1 if the device was not opened.
    ~Port() {
        // The line's settings as they were found, for whoever uses the device next.
        if (found) {
            ::tcsetattr(fd, TCSANOW, &*found);
            // A rate outside the termios table needs the arbitrary-rate interface again.
            if (foundRate > 0 && LineRate(fd) != foundRate)
                SetLineRate(fd, foundRate);
        }
        // The settings go back while the claim is still held, and the claim goes before the
        // descriptor it was given is closed.
        claim.Release();
        if (fd >= 0)
            ::close(fd);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Before Configure: what to give back.
    void Remember() {
        termios tio{};
        // If the settings cannot be read, `found` stays empty and the destructor restores nothing.
        if (::tcgetattr(fd, &tio) == 0) {
            found = tio;
            foundRate = LineRate(fd);
        }
    }

    int fd = -1;
    LineClaim claim;
    std::optional<termios> found;
    int foundRate = 0;
};

SerialLine::SerialLine() = default;

SerialLine::~SerialLine() = default;

void SerialLine::SetLockDirectory(const std::string& directory) {
    g_lockDirectory = directory;
}

const std::string& SerialLine::LockDirectory() {
    return g_lockDirectory;
}

void SerialLine::Open(int comNumber, int baud) {
    // Closing first keeps a reopening of the same port from meeting this object's own claim. The
    // old line is gone even if the new one is refused.
    Close();
    const std::string com = "COM" + std::to_string(comNumber);
    if (comNumber < 1 || comNumber > 255)
        Refuse("ie_BadId - Specified comport doesn't exist",
               "There is no " + com + ": ports are numbered from 1 to 255.");
    OpenPath(com, comNumber, ComDevicePath(comNumber), baud);
}

void SerialLine::OpenDevice(const std::string& path, int baud) {
    Close();
    // The number 0 marks a device named by its path, for which OpenPath gives advice without COM
    // links.
    OpenPath(path, 0, path, baud);
}

void SerialLine::OpenPath(const std::string& com, int comNumber, const std::string& path,
                          int baud) {
    const DeviceFacts facts = InspectDevice(path);
    const PortName port{com, facts.device};
    const std::string linkIt = comNumber > 0 ? "link " + com +
                                                   " to a serial device such as /dev/ttyUSB0 "
                                                   "with vantrel-setup --port DEVICE --com " +
                                                   std::to_string(comNumber) + "."
                                             : "name a serial device such as /dev/ttyUSB0.";
    if (!facts.exists) {
        const std::string where = com + " is " + ChainText(facts.chain) + ", which does not exist";
        // A chain longer than one entry shows that a link was followed, so only the adapter is in
        // doubt. With a single entry for a COM port, the missing dosdevices link is suggested as
        // well.
        Refuse("ie_BadId - Specified comport doesn't exist",
               facts.chain.size() > 1 || comNumber == 0
                   ? where + ": check that the adapter is plugged in."
                   : where + ": check that the adapter is plugged in and that " + WinePrefix() +
                         "/dosdevices/com" + std::to_string(comNumber) + " leads to it.");
    }
    if (!facts.isCharDevice)
        Refuse("ie_BadId - Specified comport doesn't exist",
               com + " is " + ChainText(facts.chain) + ", which is not a serial device.");
    if (!facts.notALine.empty())
        Refuse("Cannot open " + port.Both() + ": not a serial device",
               com + " is " + ChainText(facts.chain) + ", which is " + facts.notALine + ": " +
                   linkIt);

    // A refusal below unwinds `line`, which gives back what was claimed so far.
    auto line = std::make_unique<Port>(facts.chain);
    try {
        // Locks come before the open, so a refusal at this step leaves the device unopened.
        line->claim.TakeLocks();
        // O_NONBLOCK keeps the open from waiting for a carrier and later lets Read and Write
        // return at once; O_NOCTTY keeps the device from becoming the controlling terminal.
        line->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // A terminal in exclusive mode answers EBUSY, which does not tell who holds it, hence the
        // general wording.
        if (line->fd < 0 && errno == EBUSY)
            throw LineHeld{"another program", false};
        if (line->fd < 0)
            RefuseSystem(port, errno, &facts);
        line->claim.Hold(line->fd);
    } catch (const LineHeld& held) {
        RefuseHeld(port, held);
    }
    // From here on, a throw in Configure makes the destructor put these settings back.
    line->Remember();
    Configure(line->fd, baud, port);
    line->claim.Guard();
    // The members are set last, so after any refusal the line stays closed, as Close left it.
    m_port = std::move(line);
    m_device = path;
    m_target = facts.device;
}

bool SerialLine::SetRate(int baud) {
    if (!m_port)
        return false;
    // The remembered settings are not touched, so closing still restores the rate found at the
    // opening.
    const int set = SetLineRate(m_port->fd, baud);
    return RateAccepted(baud, set == 0 ? LineRate(m_port->fd) : set);
}

void SerialLine::Close() {
    // Destroying the Port restores the settings and releases the claim.
    m_port.reset();
    m_device.clear();
    m_target.clear();
}

SerialLine::Result SerialLine::Read(char* buffer, size_t size) {
    if (size == 0)
        return {};
    // On a closed line the descriptor is -1, so the read fails with EBADF and is reported as lost.
    const int fd = m_port ? m_port->fd : -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0)
            return Moved(n);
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
        if (n > 0)
            return Moved(n);
        // A count of 0 must be tested before the error codes, because errno is only meaningful
        // after -1.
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

std::intptr_t SerialLine::ReadEvent() const {
    // The descriptor itself becomes readable, so there is no separate event to keep.
    return NativeHandle();
}
