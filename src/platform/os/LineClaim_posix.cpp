#include "LineClaim.h"

#include "DeviceAccess.h"
#include "SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static_assert(LineClaim::kLowLatency == ASYNC_LOW_LATENCY);

namespace {

int GetSerialFlags(int fd, int& flags) {
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return -errno;
    flags = info.flags;
    return 0;
}

int SetSerialFlags(int fd, int flags) {
    // The rest of the driver's settings go back as they are.
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return -errno;
    info.flags = flags;
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0 ? 0 : -errno;
}

std::string LockText() {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

// Async-signal-safe: the guard process runs it after fork().
bool HoldsPid(const std::string& file, pid_t pid) {
    char bytes[32];
    const ssize_t n = ReadSmallFileInto(file.c_str(), bytes, sizeof bytes);
    return n > 0 && ParseLockPid(std::string_view(bytes, static_cast<size_t>(n))) == pid;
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

[[noreturn]] void ThrowHeld(const LockInfo& lock) {
    LineHeld held;
    if (lock.pid == 0) {
        held.holder = lock.problem.empty() ? lock.file : lock.file + " (" + lock.problem + ")";
        held.unreadableLock = true;
    } else if (!lock.process.empty()) {
        held.holder = lock.process + ", process " + std::to_string(lock.pid);
    } else {
        held.holder = "process " + std::to_string(lock.pid);
    }
    throw held;
}

// Another tool's lock stands unless its process is gone.
void ClearStale(const LockInfo& lock) {
    if (LockStands(lock))
        ThrowHeld(lock);
    ::unlink(lock.file.c_str());
}

// What Release does, in the forms safe both here and in the guard after fork().
void ClearExclusive(int fd) {
    ::ioctl(fd, TIOCNXCL);
}

void PutLowLatencyBack(const SerialFlagCalls& calls, int fd) {
    int flags = 0;
    if (calls.get(fd, flags) == 0 && (flags & LineClaim::kLowLatency) != 0)
        calls.set(fd, flags & ~LineClaim::kLowLatency);
}

void RemoveLocks(const std::vector<std::string>& files, pid_t owner) {
    for (const std::string& file : files)
        if (HoldsPid(file, owner))
            ::unlink(file.c_str());
}

// The kernel keeps a line's exclusive mode until someone clears it, and refuses every other
// non-root opener meanwhile, even after our process has gone while the peer still holds the
// line. A process killed outright runs no code, so the guard shares the descriptor and releases
// the line once we are gone. A byte on the pipe says the owner released it already.
[[noreturn]] void GuardLine(int fd, int pipeRead, int readyWrite, const SerialFlagCalls& calls,
                            bool exclusive, bool lowLatency, const std::vector<std::string>& locks,
                            pid_t owner) {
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
    // Named before the owner goes on, so that whoever looks at the line from then on (fuser,
    // vantrel-setup --show) sees the guard as what it is.
    ::prctl(PR_SET_NAME, LineClaim::kGuardName, 0, 0, 0);
    ::close(readyWrite);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal, &ignore, nullptr);
    char byte;
    ssize_t n;
    while ((n = ::read(pipeRead, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1)
        ::_exit(0);
    if (exclusive)
        ClearExclusive(fd);
    if (lowLatency)
        PutLowLatencyBack(calls, fd);
    RemoveLocks(locks, owner);
    ::_exit(0);
}

} // namespace

SerialFlagCalls SerialFlagCalls::Driver() {
    return {GetSerialFlags, SetSerialFlags};
}

LineClaim::LineClaim(std::string lockDirectory, std::vector<std::string> chain,
                     SerialFlagCalls calls)
    : m_lockDirectory(std::move(lockDirectory)), m_chain(std::move(chain)), m_calls(calls) {}

LineClaim::~LineClaim() {
    Release();
}

void LineClaim::TakeLocks() {
    try {
        for (const LockInfo& lock : FindLocks(m_chain, m_lockDirectory))
            ClearStale(lock);
        for (const std::string& name : LockFileNames(m_chain)) {
            const std::string file = m_lockDirectory + "/" + name;
            if (CreateLockFile(m_lockDirectory, file)) {
                m_locks.push_back(file);
                continue;
            }
            if (errno != EEXIST)
                continue; // no lock file where the folder does not let us
            // Another tool took it since we looked.
            for (const LockInfo& lock : FindLocks(m_chain, m_lockDirectory))
                if (lock.file == file)
                    ClearStale(lock);
            if (CreateLockFile(m_lockDirectory, file))
                m_locks.push_back(file);
        }
    } catch (const LineHeld&) {
        RemoveLocks(m_locks, ::getpid());
        m_locks.clear();
        throw;
    }
}

void LineClaim::Hold(int fd) {
    m_fd = fd;
    // Held exclusively while open: a second program (or a second open here) is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw LineHeld{"another program", false};
    m_flocked = true;
    m_exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    // The driver may refuse the flag: a pseudo-terminal has none, and the line works without.
    int flags = 0;
    if (m_calls.get(fd, flags) == 0 && (flags & kLowLatency) == 0)
        m_lowLatency = m_calls.set(fd, flags | kLowLatency) == 0;
}

void LineClaim::Guard() {
    if (m_fd < 0 || m_guard > 0)
        return;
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
        GuardLine(m_fd, pipeFds[0], ready[1], m_calls, m_exclusive, m_lowLatency, m_locks, owner);
    }
    ::close(pipeFds[0]);
    ::close(ready[1]);
    if (child < 0) {
        ::close(pipeFds[1]);
        ::close(ready[0]);
        return;
    }
    m_guard = child;
    m_guardPipe = pipeFds[1];
    // The guard has let go of everything else once its end of `ready` closes.
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
}

void LineClaim::Release() {
    if (m_fd >= 0) {
        // Whoever opens the line next must find it as it was.
        if (m_exclusive)
            ClearExclusive(m_fd);
        if (m_lowLatency)
            PutLowLatencyBack(m_calls, m_fd);
    }
    RemoveLocks(m_locks, ::getpid());
    if (m_guard > 0) {
        (void)!::write(m_guardPipe, "r", 1);
        ::close(m_guardPipe);
        while (::waitpid(m_guard, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_flocked)
        ::flock(m_fd, LOCK_UN);
    m_locks.clear();
    m_fd = -1;
    m_flocked = m_exclusive = m_lowLatency = false;
    m_guard = -1;
    m_guardPipe = -1;
}
