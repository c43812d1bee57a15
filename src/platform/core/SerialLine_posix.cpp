#include "SerialLine.h"

#include "DeviceAccess.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "SerialRate.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string g_lockDirectory = DefaultLockDirectory();

speed_t SpeedFor(int baud) {
    switch (baud) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    default:
        return B0;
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
    if (error == EACCES && facts) {
        const std::string fix = PermissionFix(*facts);
        if (!fix.empty())
            second = port.device + " belongs to group " + facts->group + ": " + fix + ".";
    }
    Refuse("Cannot open " + port.Both() + ": " + SystemText(error), second);
}

[[noreturn]] void RefuseHeld(const PortName& port, const LockInfo* holder) {
    std::string who = "another program";
    if (holder && !holder->process.empty())
        who = holder->process + ", process " + std::to_string(holder->pid);
    else if (holder)
        who = "process " + std::to_string(holder->pid);
    Refuse("ie_Open - device already open",
           port.Both() + " is held by " + who + ": close it there, then try again.");
}

std::string LockText() {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

bool HoldsOurPid(const std::string& file) {
    char bytes[32];
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    return n > 0 && ParseLockPid(std::string_view(bytes, static_cast<size_t>(n))) == ::getpid();
}

// Creates `file` holding our PID in one step: written under a private name, then linked, so
// that nobody ever reads a half-written lock. false with errno when it cannot.
bool CreateLockFile(const std::string& directory, const std::string& file) {
    std::string temporary = directory + "/LTMP.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const std::string text = LockText();
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
    const int error = written ? errno : EIO;
    ::unlink(temporary.c_str());
    errno = error;
    return linked;
}

// The lock files other tools look for under every name of the chain. Names the prefix's own
// COM link (private to this prefix) only when it is the device itself. Holders that are alive
// refuse the opening; stale ones are removed. A folder we may not write in is passed over.
std::vector<std::string> AcquireLocks(const std::vector<std::string>& chain, const PortName& port) {
    std::vector<std::string> ours;
    auto giveBack = [&ours] {
        for (const std::string& file : ours)
            ::unlink(file.c_str());
    };
    for (const LockInfo& lock : FindLocks(chain, g_lockDirectory)) {
        if (lock.alive)
            RefuseHeld(port, &lock);
        ::unlink(lock.file.c_str());
    }
    std::vector<std::string> names(chain.size() > 1 ? chain.begin() + 1 : chain.begin(),
                                   chain.end());
    for (const std::string& name : names) {
        const std::string file = g_lockDirectory + "/" + LockFileName(name);
        if (std::find(ours.begin(), ours.end(), file) != ours.end())
            continue;
        if (CreateLockFile(g_lockDirectory, file)) {
            ours.push_back(file);
            continue;
        }
        if (errno != EEXIST)
            continue; // no lock file where the folder does not let us
        // Another tool took it since we looked.
        const std::vector<LockInfo> now = FindLocks({name}, g_lockDirectory);
        if (!now.empty() && now.front().alive) {
            giveBack();
            RefuseHeld(port, &now.front());
        }
        ::unlink(file.c_str());
        if (CreateLockFile(g_lockDirectory, file))
            ours.push_back(file);
    }
    return ours;
}

void ReleaseLocks(const std::vector<std::string>& files) {
    for (const std::string& file : files)
        if (HoldsOurPid(file))
            ::unlink(file.c_str());
}

void Configure(int fd, int baud, const PortName& port) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        RefuseSystem(port, errno, nullptr);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(baud);
    if (speed != B0) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        RefuseSystem(port, errno, nullptr);
    // Rates outside the table go through the arbitrary-rate interface. Either way the driver
    // has the last word: one that cannot do the rate refuses it or falls back to another.
    const int set = speed == B0 ? SetLineRate(fd, baud) : 0;
    const int reported = set == 0 ? LineRate(fd) : set;
    if (!RateAccepted(baud, reported))
        Refuse("Unsupported baud rate " + std::to_string(baud),
               port.Both() + " does not take " + std::to_string(baud) +
                   " baud: choose a rate the adapter supports in WinRiver's settings.");
    // A pseudo-terminal has no modem lines; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
}

// The kernel keeps a line's exclusive mode until someone clears it, and refuses every other
// non-root opener meanwhile, even after our process has gone while the peer still holds the
// line. A process killed outright runs no code, so a small guard process shares the descriptor
// and clears the mode (and removes our lock files) once we are gone or close the line.
// It runs only calls that are safe after fork() in a threaded program.
[[noreturn]] void GuardLine(int fd, int pipeRead, int readyWrite,
                            const std::vector<std::string>& locks, pid_t owner) {
    // Our copies of the program's other descriptors (the peer's end of a line, capture files)
    // go first, before the owner is told to go on, so that none of them outlives its close.
    int keep[] = {fd, pipeRead, readyWrite};
    std::sort(std::begin(keep), std::end(keep));
    unsigned next = 0;
    for (const int k : keep) {
        if (static_cast<unsigned>(k) > next)
            ::close_range(next, static_cast<unsigned>(k) - 1, 0);
        next = static_cast<unsigned>(k) + 1;
    }
    ::close_range(next, ~0U, 0);
    ::close(readyWrite);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal, &ignore, nullptr);
    ::prctl(PR_SET_NAME, "vantrel-guard", 0, 0, 0);
    char byte;
    for (;;) {
        const ssize_t n = ::read(pipeRead, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    ::ioctl(fd, TIOCNXCL);
    for (const std::string& file : locks) {
        char bytes[32];
        const int lockFd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lockFd < 0)
            continue;
        const ssize_t n = ::read(lockFd, bytes, sizeof bytes);
        ::close(lockFd);
        if (n > 0 && ParseLockPid(std::string_view(bytes, static_cast<size_t>(n))) == owner)
            ::unlink(file.c_str());
    }
    ::_exit(0);
}

} // namespace

struct SerialLine::Port {
    explicit Port(int descriptor) : fd(descriptor) {}
    ~Port() {
        // Whoever opens the line next must not find it exclusive.
        if (exclusive)
            ::ioctl(fd, TIOCNXCL);
        ReleaseLocks(locks);
        if (guardian > 0) {
            ::close(guardianPipe);
            while (::waitpid(guardian, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void StartGuardian() {
        // Without a guard the line still works; only a kill -9 would leave it exclusive.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            return;
        }
        const pid_t owner = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[1]);
            ::close(ready[0]);
            GuardLine(fd, pipeFds[0], ready[1], locks, owner);
        }
        ::close(pipeFds[0]);
        ::close(ready[1]);
        if (child < 0) {
            ::close(pipeFds[1]);
            ::close(ready[0]);
            return;
        }
        guardian = child;
        guardianPipe = pipeFds[1];
        // The guard has let go of everything else once its end of `ready` closes.
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }

    int fd;
    bool exclusive = false;         // we set the exclusive mode (and so clear it)
    std::vector<std::string> locks; // the lock files we created
    pid_t guardian = -1;
    int guardianPipe = -1; // its only writer; closing it tells the guardian to finish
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
    Close();
    const std::string com = "COM" + std::to_string(comNumber);
    if (comNumber < 1 || comNumber > 255)
        Refuse("ie_BadId - Specified comport doesn't exist",
               "There is no " + com + ": ports are numbered from 1 to 255.");
    const std::string path = ComDevicePath(comNumber);
    const DeviceFacts facts = InspectDevice(path);
    const PortName port{com, facts.device};
    if (!facts.exists) {
        const std::string where = com + " is " + ChainText(facts.chain) + ", which does not exist";
        Refuse("ie_BadId - Specified comport doesn't exist",
               facts.chain.size() > 1
                   ? where + ": check that the adapter is plugged in."
                   : where + ": check that the adapter is plugged in and that " + WinePrefix() +
                         "/dosdevices/com" + std::to_string(comNumber) + " leads to it.");
    }
    if (!facts.isCharDevice)
        Refuse("ie_BadId - Specified comport doesn't exist",
               com + " is " + ChainText(facts.chain) + ", which is not a serial device.");

    std::vector<std::string> locks = AcquireLocks(facts.chain, port);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        ReleaseLocks(locks);
        if (error == EBUSY)
            RefuseHeld(port, nullptr);
        RefuseSystem(port, error, &facts);
    }
    auto line = std::make_unique<Port>(fd);
    line->locks = std::move(locks);
    // Held exclusively while open: a second program (or a second open here) is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        RefuseHeld(port, nullptr);
    line->exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    Configure(fd, baud, port);
    line->StartGuardian();
    m_port = std::move(line);
    m_device = path;
    m_target = facts.device;
}

void SerialLine::Close() {
    m_port.reset();
    m_device.clear();
    m_target.clear();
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
