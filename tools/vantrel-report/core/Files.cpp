#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Finder {
    std::vector<std::string> files;
    std::vector<Problem>& problems;
    std::set<FileId> seen;

    void AddFile(const std::string& path) {
        struct stat st {};
        // A file that cannot be looked at is still listed: reading it reports why.
        if (::stat(path.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            return;
        files.push_back(path);
    }

    void Walk(const fs::path& folder) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            problems.push_back({folder.string(), "cannot read folder: " + ec.message()});
            return;
        }
        std::vector<fs::path> files_here, folders;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            const fs::path& p = it->path();
            std::error_code sec;
            const fs::file_status st = it->symlink_status(sec);
            if (!sec && fs::is_directory(st))
                folders.push_back(p);
            else if (IsCaptureName(p.filename().string()))
                files_here.push_back(p);
        }
        if (ec)
            problems.push_back({folder.string(), "cannot read folder: " + ec.message()});
        std::sort(files_here.begin(), files_here.end());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& p : files_here)
            AddFile(p.string());
        for (const fs::path& p : folders)
            Walk(p);
    }
};

std::string ErrnoText(int err) {
    return std::strerror(err);
}

} // namespace

bool IsCaptureName(std::string_view name) {
    constexpr std::string_view kHead = "Vantrel.", kTail = ".txt";
    return name.size() > kHead.size() + kTail.size() && name.substr(0, kHead.size()) == kHead &&
           name.substr(name.size() - kTail.size()) == kTail;
}

std::vector<std::string> FindCaptures(const std::vector<std::string>& paths,
                                      std::vector<Problem>& problems) {
    Finder finder{{}, problems, {}};
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            // A dangling link or a file in an unreadable folder: reading it says why.
            if (err == ENOENT && ::lstat(path.c_str(), &st) != 0)
                problems.push_back({path, "no such file or folder"});
            else
                finder.AddFile(path);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            finder.Walk(path);
        else
            finder.AddFile(path);
    }
    return std::move(finder.files);
}

ReadResult ReadCapture(const std::string& path) {
    // Non-blocking, so that a FIFO named like a capture cannot hold the report up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Problem{path, "cannot open: " + ErrnoText(errno)};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Problem{path, "cannot read: " + ErrnoText(errno)};
    if (!S_ISREG(st.st_mode))
        return Problem{path, "not a regular file"};

    CaptureFile file;
    file.path = path;
    file.written = st.st_mtime;
    CaptureReader reader;
    static thread_local char buf[1 << 16];
    size_t total = 0;
    bool nul = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Problem{path, "cannot read: " + ErrnoText(errno)};
        }
        if (n == 0)
            break;
        const auto size = static_cast<size_t>(n);
        nul = nul || std::memchr(buf, 0, size) != nullptr;
        reader.Feed(buf, size);
        total += size;
    }
    file.record = reader.Result();
    if (!file.record.AnyPacket()) {
        if (total == 0)
            return Problem{path, "empty file, not a capture"};
        if (nul)
            return Problem{path, "binary data, not a capture"};
        return Problem{path, "no serial number, clock reading, total error or pass report in it: "
                             "not a capture"};
    }
    return file;
}

std::string WriteFileWhole(const std::string& path, const std::string& content) {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return "cannot write: " + ErrnoText(errno);
    bool ok = true;
    int err = 0;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            err = n < 0 ? errno : ENOSPC;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // mkstemp makes the file private; a report is an ordinary file, subject to the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return "cannot write: " + ErrnoText(err);
    }
    return {};
}
