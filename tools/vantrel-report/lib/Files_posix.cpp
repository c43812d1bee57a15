#include "Files.h"

#include "WriteAll.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int err) {
    return std::strerror(err);
}

FileId IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A name found in `folder`, joined as std::filesystem joins it.
std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Folders are walked through descriptors, each opened in its parent without following a link, so
// that no name swapped for a link after the listing leads elsewhere.
struct Finder {
    std::vector<FoundFile> files;
    std::vector<Problem>& problems;
    std::set<FileId> seen;

    void AddFile(FoundFile file, const struct stat* st) {
        // A file that cannot be looked at is still listed: reading it reports why.
        if (st != nullptr && !seen.insert(IdOf(*st)).second)
            return;
        files.push_back(std::move(file));
    }

    void Add(const std::string& path, int err, const std::string& what) {
        problems.push_back({path, err == ENAMETOOLONG
                                      ? "path longer than the system allows (" +
                                            std::to_string(path.size()) + " bytes): " + what
                                      : what + ": " + ErrnoText(err)});
    }

    // `fd`: the folder at `path`, open; taken over. `walked`: names below the folder named.
    void Walk(int fd, const std::string& path, size_t walked, FileId named) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            Add(path, errno, "cannot read folder");
            ::close(fd);
            return;
        }
        struct Closer {
            DIR* dir;
            ~Closer() { ::closedir(dir); }
        } closer{dir};
        std::vector<std::pair<std::string, struct stat>> filesHere;
        std::vector<std::string> folders;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0)
                    Add(path, errno, "cannot read folder");
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Dropping it silently would leave a hole in the report no one sees.
                Add(Join(path, name), errno, "cannot look at it");
                continue;
            }
            if (S_ISDIR(st.st_mode))
                folders.push_back(name);
            else if (IsCaptureName(name))
                filesHere.emplace_back(name, st);
        }
        std::sort(filesHere.begin(), filesHere.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::sort(folders.begin(), folders.end());
        for (const auto& [name, st] : filesHere)
            AddFile({Join(path, name), walked + 1, named}, &st);
        for (const std::string& name : folders) {
            const std::string sub = Join(path, name);
            // Its files could not be named to the user, nor opened by anyone else.
            if (sub.size() >= PATH_MAX) {
                Add(sub, ENAMETOOLONG, "cannot read folder");
                continue;
            }
            const int subFd = ::openat(::dirfd(dir), name.c_str(), kFolderFlags | O_NOFOLLOW);
            if (subFd >= 0)
                Walk(subFd, sub, walked + 1, named);
            else if (errno != ELOOP && errno != ENOTDIR) // a link now: not followed, as above
                Add(sub, errno, "cannot read folder");
        }
    }
};

// Opens a file found while walking: from the folder named, one folder at a time, and the file
// itself, none of them through a link. Sets `problem` when it fails.
int OpenWalked(const FoundFile& file, int flags, std::string& problem) {
    std::vector<std::string> names;
    size_t end = file.path.size();
    for (size_t i = 0; i < file.walked; ++i) {
        const size_t slash = end == 0 ? std::string::npos : file.path.rfind('/', end - 1);
        if (slash == std::string::npos) {
            problem = "cannot open: not found where it was found";
            return -1;
        }
        names.insert(names.begin(), file.path.substr(slash + 1, end - slash - 1));
        end = slash;
    }
    const std::string named = end == 0 ? "/" : file.path.substr(0, end);
    Fd dir(::open(named.c_str(), kFolderFlags));
    if (struct stat st{}; dir.fd >= 0 && (::fstat(dir.fd, &st) != 0 || IdOf(st) != file.folder)) {
        problem = "cannot open: " + named + " changed while it was read; try again";
        return -1;
    }
    std::string walked = named;
    for (size_t i = 0; dir.fd >= 0 && i + 1 < names.size(); ++i) {
        walked = Join(walked, names[i]);
        const int next = ::openat(dir.fd, names[i].c_str(), kFolderFlags | O_NOFOLLOW);
        const int err = errno;
        if (next < 0 && (err == ELOOP || err == ENOTDIR)) {
            problem = "cannot open: " + walked + " is no longer a folder (a link is not followed)";
            return -1;
        }
        ::close(dir.fd);
        dir.fd = next;
        errno = err;
    }
    if (dir.fd < 0) {
        problem = "cannot open: " + ErrnoText(errno);
        return -1;
    }
    const int fd = ::openat(dir.fd, names.back().c_str(), flags | O_NOFOLLOW);
    if (fd < 0)
        problem =
            errno == ELOOP ? std::string(kLinkNotFollowed) : "cannot open: " + ErrnoText(errno);
    return fd;
}

// The page links to a capture by its path with the folders resolved ("link/.." is beside the
// link's target): the folder named, for a file found while walking, else the file's folder. The
// file's own name stays as named: a link is not resolved to where it leads.
std::string RealPath(const FoundFile& file) {
    size_t cut = file.path.size();
    for (size_t i = 0; i < std::max<size_t>(file.walked, 1) && cut != std::string::npos; ++i)
        cut = cut == 0 ? std::string::npos : file.path.rfind('/', cut - 1);
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : file.path.substr(0, cut);
    const std::string rest = file.path.substr(cut == std::string::npos ? 0 : cut + 1);
    // The files found under one folder named come one after another: it is resolved once.
    static thread_local std::string lastFolder, lastReal;
    if (folder != lastFolder || lastReal.empty()) {
        char* real = ::realpath(folder.c_str(), nullptr);
        if (real == nullptr)
            return {};
        lastFolder = folder;
        lastReal = real;
        ::free(real);
    }
    return Join(lastReal, rest);
}

} // namespace

std::vector<FoundFile> FindCaptures(const std::vector<std::string>& paths,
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
                finder.AddFile({path, 0}, nullptr);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            finder.AddFile({path, 0}, &st);
            continue;
        }
        // A folder named is taken as named, a link to one included.
        const int fd = ::open(path.c_str(), kFolderFlags);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            finder.Add(path, errno, "cannot read folder");
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        finder.Walk(fd, path, 0, IdOf(st));
    }
    return std::move(finder.files);
}

ReadResult ReadCapture(const FoundFile& found) {
    const std::string& path = found.path;
    // Non-blocking, so that a FIFO named like a capture cannot hold the report up.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    std::string problem;
    const int fd =
        found.walked == 0 ? ::open(path.c_str(), kFlags) : OpenWalked(found, kFlags, problem);
    if (fd < 0)
        return Problem{path, problem.empty() ? "cannot open: " + ErrnoText(errno) : problem};
    const Fd closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Problem{path, "cannot read: " + ErrnoText(errno)};
    if (!S_ISREG(st.st_mode))
        return Problem{path, "not a regular file"};
    if (static_cast<std::uint64_t>(st.st_size) > CaptureReading::kMaxBytes)
        return Problem{path, std::string(kTooLarge)};

    CaptureFile file;
    file.path = path;
    file.realPath = RealPath(found);
    file.written = st.st_mtime;
    CaptureReading reading;
    static thread_local char buf[1 << 16];
    while (!reading.Settled()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Problem{path, "cannot read: " + ErrnoText(errno)};
        }
        if (n == 0)
            break;
        reading.Feed(buf, static_cast<size_t>(n));
    }
    return reading.Verdict(std::move(file));
}

namespace {

std::string WriteAllTo(int fd, const std::string& content) {
    const int err = WriteAll(fd, content);
    return err == 0 ? std::string() : ErrnoText(err);
}

// Ours: made by this process's user, or by root, who is trusted by every account.
bool Ours(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

std::string AccountName(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " ";
    return {};
}

// Another account's link, FIFO or device: following, opening or writing it would do as that
// account says (write into /dev/mem, wait for ever on a FIFO it holds open and never reads).
std::string OthersEntryText(const struct stat& st, bool linkedTo) {
    const std::string what = S_ISLNK(st.st_mode)    ? "a link"
                             : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                    : "a device";
    return std::string(linkedTo ? "leads to " : "is ") + what +
           " that belongs to another account, " + AccountName(st.st_uid) + "(uid " +
           std::to_string(st.st_uid) + "); it is not " +
           (S_ISLNK(st.st_mode) ? "followed or " : "") +
           "written. Remove it, or name a file in a folder of your own";
}

bool InProc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The same file as this process's standard output or error: given to it by its caller.
bool IsOwnOutput(const struct stat& st) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        if (::fstat(fd, &own) == 0 && IdOf(own) == IdOf(st))
            return true;
    }
    return false;
}

mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A private new file in `dir` with a name that starts ".<name>."; its name goes to `temp`.
int CreateTemporary(int dir, const std::string& name, std::string& temp) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = "." + name + ".";
        for (int i = 0; i < 6; ++i)
            temp += kChars[random() % (sizeof kChars - 1)];
        const int fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::string WriteWhole(int dir, const std::string& name, const std::string& content) {
    std::string temp;
    const int fd = CreateTemporary(dir, name, temp);
    if (fd < 0)
        return "cannot write: " + ErrnoText(errno);
    std::string error = WriteAllTo(fd, content);
    // Made private; a report is an ordinary file, subject to the umask.
    if (error.empty() && ::fchmod(fd, 0666 & ~Umask()) != 0)
        error = ErrnoText(errno);
    // A full disk may show only at close (NFS) or at the flush: both count.
    if (error.empty() && ::fsync(fd) != 0 && errno != EINVAL)
        error = ErrnoText(errno);
    if (::close(fd) != 0 && error.empty())
        error = ErrnoText(errno);
    if (error.empty() && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        error = ErrnoText(errno);
    if (!error.empty()) {
        ::unlinkat(dir, temp.c_str(), 0);
        return "cannot write: " + error;
    }
    return {};
}

std::string WriteInPlace(int fd, const std::string& content) {
    std::string error;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        error = ErrnoText(errno);
    if (error.empty())
        error = WriteAllTo(fd, content);
    if (::close(fd) != 0 && error.empty())
        error = ErrnoText(errno);
    return error.empty() ? error : "cannot write: " + error;
}

std::string Refused(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a folder; name a file to write";
    if (S_ISBLK(mode))
        return "is a block device (a disk); a report is not written onto one";
    return "is a socket or other special file; name a regular file, a device or a FIFO";
}

std::string OpenError(int err) {
    // Non-blocking, so that a FIFO with no reader is an error instead of a wait.
    if (err == ENXIO)
        return "cannot write: no program is reading this FIFO";
    return err == EISDIR ? Refused(S_IFDIR) : "cannot write: " + ErrnoText(err);
}

// What was opened for an output that is a device or FIFO, or a link: written in place when it is
// a device or FIFO; a regular file is replaced, unless it is this process's own output.
std::string WriteOpened(int fd, int dir, const std::string& name, const std::string& content,
                        const std::set<FileId>& inputs) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return "cannot write: " + ErrnoText(err);
    }
    if (inputs.count(IdOf(st)) != 0 ||
        (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        return inputs.count(IdOf(st)) != 0 ? std::string(kOutputIsAnInput) : Refused(st.st_mode);
    }
    if (!S_ISREG(st.st_mode) && !Ours(st) && !IsOwnOutput(st)) {
        ::close(fd);
        return OthersEntryText(st, true);
    }
    if (!S_ISREG(st.st_mode))
        return WriteInPlace(fd, content);
    if (IsOwnOutput(st) && ::fcntl(fd, F_SETFL, O_APPEND) == 0)
        return WriteInPlace(fd, content);
    ::close(fd);
    return WriteWhole(dir, name, content);
}

// `folder` opened as the kernel would open it, except that a link on the way that belongs to
// another account is not followed: it could lead root's report into root's own folders (a link
// "out" -> /etc, and a CSV renamed over /etc/passwd). A link of the kernel's own in /proc
// (/dev/fd -> /proc/self/fd) is followed by its name. Sets `refusal`, or errno, on failure.
int ChaseFolder(const std::string& folder, std::string& refusal) {
    std::deque<std::string> parts;
    const auto push = [&parts](const std::string& path) {
        std::vector<std::string> split;
        for (size_t at = 0; at <= path.size();) {
            const size_t slash = std::min(path.find('/', at), path.size());
            split.push_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        parts.insert(parts.begin(), split.begin(), split.end());
    };
    constexpr int kLook = O_PATH | O_CLOEXEC;
    Fd at(::open(folder.rfind('/', 0) == 0 ? "/" : ".", kLook | O_DIRECTORY));
    std::string shown = folder.rfind('/', 0) == 0 ? "/" : "";
    push(folder);
    for (int links = 0; at.fd >= 0 && !parts.empty();) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part.empty() || part == ".")
            continue;
        shown += (shown.empty() || shown.back() == '/' ? "" : "/") + part;
        Fd next(::openat(at.fd, part.c_str(), kLook | O_NOFOLLOW));
        struct stat st {};
        if (next.fd < 0 || ::fstat(next.fd, &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode) && InProc(at.fd)) {
            ::close(next.fd);
            next.fd = ::openat(at.fd, part.c_str(), kLook);
            if (next.fd < 0)
                return -1;
        } else if (S_ISLNK(st.st_mode)) {
            if (!Ours(st)) {
                refusal = "cannot write: its folder is reached through " + shown + ", " +
                          OthersEntryText(st, false).substr(3);
                return -1;
            }
            char to[PATH_MAX];
            const ssize_t n = ::readlinkat(next.fd, "", to, sizeof to - 1);
            if (n < 0)
                return -1;
            if (++links > 40) {
                errno = ELOOP;
                return -1;
            }
            const std::string target(to, static_cast<size_t>(n));
            push(target);
            if (target.rfind('/', 0) == 0) {
                ::close(at.fd);
                at.fd = ::open("/", kLook | O_DIRECTORY);
            }
            continue;
        }
        std::swap(at.fd, next.fd);
    }
    if (at.fd < 0)
        return -1;
    return ::openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder of `path`, opened, and the last part of its name; on failure, why, in `refusal`.
int OpenFolder(const std::string& path, std::string& name, std::string& refusal) {
    const fs::path p(path);
    name = p.filename().string();
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    const int fd = ChaseFolder(folder, refusal);
    if (fd >= 0 || !refusal.empty())
        return fd;
    const int err = errno;
    if (err == ENOENT)
        refusal = MissingFolderText(folder);
    else if (err == ENOTDIR)
        refusal = NotAFolderText(folder);
    else
        refusal = "cannot write: " + ErrnoText(err);
    return -1;
}

} // namespace

std::set<FileId> FileIds(const std::vector<FoundFile>& files) {
    std::set<FileId> ids;
    for (const FoundFile& file : files) {
        struct stat st {};
        const int looked =
            file.walked == 0 ? ::stat(file.path.c_str(), &st) : ::lstat(file.path.c_str(), &st);
        if (looked == 0 && (file.walked == 0 || S_ISREG(st.st_mode)))
            ids.insert(IdOf(st));
    }
    return ids;
}

std::string OutputIsAnInput(const std::string& path, const std::set<FileId>& inputs) {
    struct stat st {};
    const bool is = (::stat(path.c_str(), &st) == 0 && inputs.count(IdOf(st)) != 0) ||
                    (::lstat(path.c_str(), &st) == 0 && inputs.count(IdOf(st)) != 0);
    return is ? std::string(kOutputIsAnInput) : std::string();
}

std::string OutputFolderError(const std::string& path) {
    std::string name, refusal;
    const Fd dir(OpenFolder(path, name, refusal));
    return refusal;
}

std::string WriteOutput(const std::string& path, const std::string& content,
                        const std::set<FileId>& inputs) {
    std::string name, refusal;
    const Fd dir(OpenFolder(path, name, refusal));
    if (dir.fd < 0)
        return refusal;
    if (name.empty() || name == "." || name == "..")
        return Refused(S_IFDIR);
    // The entry itself, never followed, held so that the checks below are on what is used.
    const Fd entry(::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.fd < 0)
        return errno == ENOENT ? WriteWhole(dir.fd, name, content)
                               : "cannot write: " + ErrnoText(errno);
    struct stat st {};
    if (::fstat(entry.fd, &st) != 0)
        return "cannot write: " + ErrnoText(errno);
    if (inputs.count(IdOf(st)) != 0)
        return std::string(kOutputIsAnInput);
    if (S_ISREG(st.st_mode))
        return WriteWhole(dir.fd, name, content);
    if (!S_ISLNK(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return Refused(st.st_mode);
    // Checked before anything is followed or opened: opening a device may act on it.
    if (!Ours(st) && (S_ISLNK(st.st_mode) || !IsOwnOutput(st)))
        return OthersEntryText(st, false);
    int fd = -1;
    if (S_ISLNK(st.st_mode)) {
        // Followed through the very link looked at: its target, read from its descriptor.
        char to[PATH_MAX];
        const ssize_t n = ::readlinkat(entry.fd, "", to, sizeof to - 1);
        if (n < 0)
            return "cannot read the link: " + ErrnoText(errno);
        to[n] = '\0';
        // Another account's FIFO or device there is not even opened; checked again once open.
        if (struct stat target{}; ::fstatat(dir.fd, to, &target, 0) == 0 &&
                                  !S_ISREG(target.st_mode) && !Ours(target) && !IsOwnOutput(target))
            return OthersEntryText(target, true);
        fd = ::openat(dir.fd, to, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // This process's own descriptors (/dev/fd/N, as a shell's >(...) passes a pipe) are
        // links whose text ("pipe:[N]") names nothing: opened by their name, which only this
        // process's caller decides.
        if (fd < 0 && errno == ENOENT && InProc(dir.fd))
            fd = ::openat(dir.fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        else if (fd < 0 && errno == ENOENT)
            return WriteWhole(dir.fd, name, content); // dangling: replaced, never followed
    } else {
        fd = ::openat(dir.fd, name.c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || IdOf(opened) != IdOf(st))) {
            ::close(fd);
            return "cannot write: it changed while it was opened; try again";
        }
    }
    if (fd < 0)
        return OpenError(errno);
    return WriteOpened(fd, dir.fd, name, content, inputs);
}
