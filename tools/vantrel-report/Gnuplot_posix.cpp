/*
 * Runs gnuplot as a child process on POSIX systems and collects its charts or its complaint.
 * RunGnuplot makes the folder, writes the script, starts the child, drains its messages, waits for
 * it and then reads the charts; the first step to return an error text ends the run. Draining
 * comes before waiting because a child blocked on a full pipe would never end. The charts are
 * copied into the result before TempFolder's destructor removes the files.
 */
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

// The private folder, removed with everything in it when this goes.
struct TempFolder {
    std::string path; // empty: none was made
    ~TempFolder() {
        if (path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Each returns what went wrong, for the user, or "" when it went well.
std::string MakeFolder(TempFolder& folder) {
    std::error_code ec;
    std::string path =
        (std::filesystem::temp_directory_path(ec) / "vantrel-report-XXXXXX").string();
    if (ec)
        path = "/tmp/vantrel-report-XXXXXX";
    // mkdtemp writes the chosen name over the X's in path itself. The name is stored in folder
    // only after success, so a failure leaves the destructor nothing to remove.
    if (::mkdtemp(path.data()) == nullptr)
        return "cannot make a temporary folder for the charts: " +
               std::string(std::strerror(errno));
    folder.path = path;
    return {};
}

std::string WriteScript(const std::string& path, const std::string& script) {
    // O_EXCL refuses a name that is already there, and 0600 keeps the script to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot make a temporary file for the charts: " + std::string(std::strerror(errno));
    const bool written = WriteAll(fd, script) == 0;
    ::close(fd);
    return written ? std::string() : "cannot write the chart's script to " + path;
}

struct Gnuplot {
    pid_t pid = 0;
    int out = -1; // read ends of its standard output and error
    int err = -1;
};

// gnuplot on the script, in the folder, with no input.
std::string Start(const std::string& folder, std::string scriptPath, Gnuplot& gnuplot) {
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends from surviving into gnuplot; the copies that the dup2
    // actions make as 1 and 2 do not carry the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::strerror(errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // The close calls may change errno, so the reason is saved first.
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return std::strerror(error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // gnuplot's current folder becomes the private one, so charts written under relative names
    // land where ReadCharts looks.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char name[] = "gnuplot";
    char* argv[] = {name, scriptPath.data(), nullptr};
    // This program ignores SIGPIPE; gnuplot gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(&gnuplot.pid, "gnuplot", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // This process's write ends are closed by now, on success too: while it held one, Messages
    // would never see that stream end. posix_spawnp returns its error number, so rc is used here
    // and not errno.
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return rc == ENOENT ? "gnuplot is not installed (Debian package gnuplot-nox)"
                            : "cannot start gnuplot: " + std::string(std::strerror(rc));
    }
    gnuplot.out = out[0];
    gnuplot.err = err[0];
    return {};
}

// Both streams to their ends (the charts go to files: they carry only messages); closes them.
std::string Messages(const Gnuplot& gnuplot) {
    std::string messages;
    pollfd fds[2] = {{gnuplot.out, POLLIN, 0}, {gnuplot.err, POLLIN, 0}};
    int open = 2;
    char buf[1 << 15];
    while (open > 0) {
        // Waiting on both streams at once lets gnuplot fill either one without blocking while the
        // other is being read.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (pollfd& fd : fds) {
            // A hang-up or an error is read as well: the read then returns what is left, and at
            // last 0 or -1, which closes the stream below.
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fd.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd.fd);
                // poll passes over negative descriptors, so a finished stream can keep its place
                // in the array.
                fd.fd = -1;
                --open;
                continue;
            }
            messages.append(buf, static_cast<size_t>(n));
        }
    }
    // Descriptors are still open here only if poll itself failed.
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    return messages;
}

bool EndedWell(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> ReadCharts(const std::string& folder, size_t charts) {
    std::vector<std::string> texts;
    for (size_t i = 1; i <= charts; ++i) {
        // A chart that was not written leaves the stream unopened and gives an empty text, so
        // chart i stays at index i - 1.
        std::ifstream in(folder + "/chart-" + std::to_string(i) + ".svg", std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
}

} // namespace

GnuplotResult RunGnuplot(const std::string& script, size_t charts) {
    GnuplotResult result;
    TempFolder folder;
    if (!(result.error = MakeFolder(folder)).empty())
        return result;
    const std::string scriptPath = folder.path + "/charts.gp";
    if (!(result.error = WriteScript(scriptPath, script)).empty())
        return result;
    Gnuplot gnuplot;
    if (!(result.error = Start(folder.path, scriptPath, gnuplot)).empty())
        return result;
    const std::string messages = Messages(gnuplot);
    if (!EndedWell(gnuplot.pid)) {
        result.error = GnuplotFailure(messages);
        return result;
    }
    result.charts = ReadCharts(folder.path, charts);
    result.ok = true;
    return result;
}
