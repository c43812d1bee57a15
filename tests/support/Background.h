#pragma once
// Processes and lines for tests (POSIX):
//   Exec(argv)            replaces the child process with the program argv names (127 if none)
//   Background(argv, env) a program left running while the object lives, in a process group of
//                         its own with its output thrown away; the whole group is killed and
//                         reaped when the object goes, so nothing it started outlives the test.
//                         Wait() waits for it to end by itself instead.
//   StayingChild(setup)   a forked child that runs `setup` (true when it worked; a throw in the
//                         parent otherwise) and then stays as it is until the object goes
//   PtyLine               a pseudo-terminal whose slave stands for a serial device while the
//                         object lives

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

[[noreturn]] inline void Exec(std::vector<std::string> argv) {
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
}

class Background {
public:
    explicit Background(std::vector<std::string> argv,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            Exec(std::move(argv));
        }
        setpgid(m_pid, m_pid);
    }
    ~Background() {
        kill(-m_pid, SIGKILL);
        if (!m_reaped)
            waitpid(m_pid, nullptr, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t Pid() const { return m_pid; }

    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

class StayingChild {
public:
    StayingChild(const std::function<bool()>& setup, const std::string& what) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = fork();
        if (m_pid == 0) {
            close(m_release[1]);
            const char ok = setup() ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(m_release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(m_release[0]);
        char ok = 'n';
        (void)!read(ready[0], &ok, 1);
        close(ready[0]);
        if (ok != 'y') {
            close(m_release[1]);
            waitpid(m_pid, nullptr, 0);
            throw std::runtime_error("could not " + what);
        }
    }
    ~StayingChild() {
        close(m_release[1]);
        waitpid(m_pid, nullptr, 0);
    }
    StayingChild(const StayingChild&) = delete;
    StayingChild& operator=(const StayingChild&) = delete;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
};

class PtyLine {
public:
    PtyLine() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_path = ptsname(m_master);
    }
    ~PtyLine() { close(m_master); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    const std::string& Path() const { return m_path; }

private:
    int m_master = -1;
    std::string m_path;
};
