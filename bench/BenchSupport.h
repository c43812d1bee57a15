#pragma once
// What the benchmark programs share: a pseudo-terminal whose master plays the instrument, a
// throwaway settings prefix whose COM1 is that pseudo-terminal, starting and stopping the
// program under test, and reading a process's memory and CPU time from /proc.
//
//   Pty            master non-blocking; the slave is held open raw by us as well, so the
//                  master never sees a hang-up when the program closes and reopens its side
//   Prefix         user.reg with the host settings (COM1, BAUD, software break, C:\Runs\),
//                  drive C: with Runs\, dosdevices/com1 -> the slave; removed when destroyed
//   Child          fork/exec with extra environment, output to a log; Stop() = SIGTERM, then
//                  SIGKILL after 3 s; on CPU N alone when BENCH_RESPONDER_CPU=N
//   RssKb / CpuNs  VmRSS in kB; CPU time of all threads in ns (utime + stime, in ticks)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

inline int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Thrown, not exit(): the stack unwinds, so started programs are stopped and prefixes removed.
// Each benchmark's main catches it, prints it and returns 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Die(const std::string& why) {
    throw Failure(why);
}

inline int Report(const Failure& failure) {
    std::fprintf(stderr, "bench: %s\n", failure.what());
    return 1;
}

inline void MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

class Pty {
public:
    Pty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            Die("no pseudo-terminal");
        m_slavePath = ptsname(m_master);
        m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        MakeRaw(m_slave);
    }
    ~Pty() {
        close(m_slave);
        close(m_master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // Writes everything, waiting for room.
    void Send(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(m_master, data, size);
            if (n > 0) {
                data += n;
                size -= static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{m_master, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                Die("writing to the pseudo-terminal failed");
            }
        }
    }
    void Send(const std::string& s) { Send(s.data(), s.size()); }

    // Whatever has arrived, without waiting.
    std::string Drain() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(m_master, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

    // Reads until `got` ends with `what`; false after `limitMs`.
    bool WaitFor(std::string& got, const std::string& what, int limitMs) {
        const int64_t deadline = NowNs() + int64_t{limitMs} * 1'000'000;
        while (got.size() < what.size() ||
               got.compare(got.size() - what.size(), what.size(), what) != 0) {
            const int64_t left = (deadline - NowNs()) / 1'000'000;
            if (left < 0)
                return false;
            pollfd p{m_master, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<int64_t>(left + 1, 1000)));
            got += Drain();
        }
        return true;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

class Prefix {
public:
    // COM1 is `comDevice`; with `netUrl`, the network serial server of that URL instead.
    Prefix(const std::string& comDevice, int baud, const std::string& netUrl = "") {
        char tmpl[] = "/tmp/vantrel-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            Die("no temporary folder");
        m_path = tmpl;
        namespace fs = std::filesystem;
        fs::create_directories(m_path + "/drive_c/Runs");
        fs::create_directories(m_path + "/dosdevices");
        fs::create_directory_symlink("../drive_c", m_path + "/dosdevices/c:");
        fs::create_symlink(comDevice, m_path + "/dosdevices/com1");
        std::ofstream reg(m_path + "/user.reg");
        reg << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n"
            << "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000\n"
            << "\"ADCP Baud Rate\"=\"" << baud << "\"\n"
            << "\"ADCP COM Port\"=\"COM1\"\n"
            << "\"Current Filename Prefix\"=\"BENCH\"\n"
            << "\"Current Output Directory\"=\"C:\\\\Runs\\\\\"\n"
            << "\"Use Software Break\"=\"1\"\n";
        if (!netUrl.empty())
            reg << "\"Vantrel Network Port COM1\"=\"" << netUrl << "\"\n";
    }
    ~Prefix() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Prefix(const Prefix&) = delete;
    Prefix& operator=(const Prefix&) = delete;

    const std::string& Path() const { return m_path; }
    std::string RunsDir() const { return m_path + "/drive_c/Runs"; }

    // The capture file of the run, once the program has created it.
    std::string CaptureFile() const {
        for (const auto& entry : std::filesystem::directory_iterator(RunsDir()))
            if (entry.path().filename().string().rfind("Vantrel.", 0) == 0)
                return entry.path().string();
        return {};
    }

private:
    std::string m_path;
};

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& log) {
        // A pipe that the exec closes: returns once the program runs, or raises when it cannot.
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0)
            Die("no pipe");
        m_pid = fork();
        if (m_pid < 0)
            Die("fork failed");
        if (m_pid == 0) {
            // BENCH_RESPONDER_CPU=N: the program runs on CPU N alone, whatever the caller's CPUs.
            if (const char* cpu = std::getenv("BENCH_RESPONDER_CPU")) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(std::atoi(cpu), &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            const int error = errno;
            (void)!write(started[1], &error, sizeof error);
            _exit(127);
        }
        close(started[1]);
        int error = 0;
        const ssize_t n = read(started[0], &error, sizeof error);
        close(started[0]);
        if (n > 0) {
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            Die("cannot run " + argv[0] + ": " + std::strerror(error));
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }

    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline long RssKb(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

inline int64_t CpuNs(pid_t pid) {
    // utime + stime of the process: every thread's, also of threads that have ended (a
    // per-thread sum would lose those), in clock ticks.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

inline bool FileHoldsOpen(pid_t pid, const std::string& device) {
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code readError;
        if (std::filesystem::read_symlink(fd.path(), readError).string() == device)
            return true;
    }
    return false;
}

inline double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

inline double Median(std::vector<double> values) {
    return Percentile(std::move(values), 50);
}

} // namespace bench
