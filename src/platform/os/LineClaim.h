#pragma once
// LineClaim: what keeps a serial device ours while a line has it open (POSIX), and gives it
// back as it was. The line itself (opening, settings, reading, writing) is SerialLine's.
//
//   LineClaim(dir, chain)   nothing taken yet; dir holds the UUCP lock files, chain is the
//                           device's link chain (DeviceAccess's LinkChain)
//   TakeLocks()             before the device is opened: the lock files of LockFileNames(chain)
//                           in dir. A live holder's lock throws LineHeld naming it; a lock
//                           that names no process throws LineHeld naming the file (it may be
//                           a locker we cannot read; only its owner or the operator knows); a
//                           lock whose process is gone is removed. Ours are written in one step
//                           ("%10d\n", mode 0644); a folder we may not write in is passed over.
//   Hold(fd)                once the device is open: flock (another holder: LineHeld "another
//                           program"), the tty's exclusive mode, and the driver's low-latency
//                           flag (ASYNC_LOW_LATENCY, which USB serial drivers turn into a 1 ms
//                           latency timer); a driver that refuses the flag (a pseudo-terminal)
//                           is left as it is
//   Guard()                 starts a guard process that shares the descriptor and does
//                           Release's work if this process dies first (even by SIGKILL);
//                           without one (fork refused) the claim still holds
//   Release()               exclusive mode cleared, the low-latency flag put back as it was,
//                           our lock files removed (only those still holding our PID), the
//                           guard told to finish and reaped, flock dropped. Once; the
//                           destructor releases too. The descriptor stays the caller's.
//
// SerialFlagCalls is the seam to the driver's serial flags (TIOCGSERIAL/TIOCSSERIAL): each
// call returns 0 or -errno. Tests give their own; the guard process calls them too.

#include <string>
#include <sys/types.h>
#include <vector>

struct SerialFlagCalls {
    int (*get)(int fd, int& flags);
    int (*set)(int fd, int flags);
    static SerialFlagCalls Driver();
};

struct LineHeld {
    std::string holder; // "minicom, process 17659", "process 17659", "another program", or the
                        // lock file's path when it names no process
    bool unreadableLock = false;
};

class LineClaim {
public:
    static constexpr int kLowLatency = 0x2000; // ASYNC_LOW_LATENCY
    // The guard's command name, by which those who look at the line (vantrel-setup --show) know
    // it as part of the program that started it.
    static constexpr const char* kGuardName = "vantrel-guard";

    LineClaim(std::string lockDirectory, std::vector<std::string> chain,
              SerialFlagCalls calls = SerialFlagCalls::Driver());
    ~LineClaim();
    LineClaim(const LineClaim&) = delete;
    LineClaim& operator=(const LineClaim&) = delete;

    void TakeLocks();
    void Hold(int fd);
    void Guard();
    void Release();

    const std::vector<std::string>& LockFiles() const { return m_locks; }

private:
    std::string m_lockDirectory;
    std::vector<std::string> m_chain;
    SerialFlagCalls m_calls;
    std::vector<std::string> m_locks; // the lock files we created
    int m_fd = -1;
    bool m_flocked = false;
    bool m_exclusive = false;  // we set the exclusive mode (and so clear it)
    bool m_lowLatency = false; // we set the flag (and so clear it)
    pid_t m_guard = -1;
    int m_guardPipe = -1; // its only writer; closing it tells the guard to finish
};
