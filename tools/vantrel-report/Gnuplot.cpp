#include "Gnuplot.h"

#include "WriteAll.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

std::string LastLines(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    const size_t cut = t.size() > 400 ? t.rfind('\n', t.size() - 400) : std::string::npos;
    return cut == std::string::npos ? t : t.substr(cut + 1);
}

} // namespace

GnuplotResult RunGnuplot(const std::string& script, size_t charts) {
    GnuplotResult result;
    std::error_code ec;
    std::string folder =
        (std::filesystem::temp_directory_path(ec) / "vantrel-report-XXXXXX").string();
    if (ec)
        folder = "/tmp/vantrel-report-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        result.error =
            "cannot make a temporary folder for the charts: " + std::string(std::strerror(errno));
        return result;
    }
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove{folder};
    std::string scriptPath = folder + "/charts.gp";
    const int sfd = ::open(scriptPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (sfd < 0) {
        result.error =
            "cannot make a temporary file for the charts: " + std::string(std::strerror(errno));
        return result;
    }
    const bool written = WriteAll(sfd, script) == 0;
    ::close(sfd);
    if (!written) {
        result.error = "cannot write the chart's script to " + scriptPath;
        return result;
    }

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char name[] = "gnuplot";
    char* argv[] = {name, scriptPath.data(), nullptr};
    pid_t pid = 0;
    // This program ignores SIGPIPE; gnuplot gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.error = rc == ENOENT ? "gnuplot is not installed (Debian package gnuplot-nox)"
                                    : "cannot start gnuplot: " + std::string(std::strerror(rc));
        return result;
    }

    std::string messages; // the charts go to files: both streams carry only messages
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[1 << 15];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            messages.append(buf, static_cast<size_t>(n));
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.error =
            "gnuplot failed" + (messages.empty() ? std::string() : ": " + LastLines(messages));
        return result;
    }
    for (size_t i = 1; i <= charts; ++i) {
        std::ifstream in(folder + "/chart-" + std::to_string(i) + ".svg", std::ios::binary);
        result.charts.emplace_back(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
    }
    result.ok = true;
    return result;
}
