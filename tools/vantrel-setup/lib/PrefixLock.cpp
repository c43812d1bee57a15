/*
 * Keeps runs on one prefix apart with an flock on a file inside it, and clears the temporary names
 * a killed run left. Take loops until the file it has locked is also the one the name leads to,
 * because the destructor removes that name while a waiting run may already have the old file open.
 * RemoveLeftovers goes through two folders with RemoveIn and relies on its caller holding the
 * lock, since a live run's temporaries look the same as a dead one's.
 */
#include "PrefixLock.h"

#include "SetupError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kLockName = "/.vantrel-setup.lock";
constexpr std::string_view kTemporaryMark = ".vantrel-setup-";
constexpr std::string_view kOldLinkMark = ".vantrel-setup";

// Inode numbers are unique only within one file system, so the device has to match too.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `name` is `base` + ".vantrel-setup-" + six letters or digits, as mkstemp makes them.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
    // With base "user.reg", "user.reg.vantrel-setup-a1B2c3" is cut down to "a1B2c3" and passes;
    // with "a1B2" it fails on the length.
    if (!name.starts_with(base))
        return false;
    name.remove_prefix(base.size());
    if (!name.starts_with(kTemporaryMark))
        return false;
    name.remove_prefix(kTemporaryMark.size());
    if (name.size() != 6)
        return false;
    for (const char c : name)
        if (!IsAlnum(c))
            return false;
    return true;
}

// "com" and a port number, the name of a COM link.
bool IsComName(std::string_view name) {
    // Lets through one to three digits, "com1" to "com999"; "com" alone is refused.
    if (!name.starts_with("com") || name.size() == 3 || name.size() > 6)
        return false;
    for (const char c : name.substr(3))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Matches "com3.vantrel-setup-a1B2c3" and "com3.vantrel-setup". A COM link in use, "com3", has no
// dot and so is never taken for a leftover.
bool IsComTemporary(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || !IsComName(name.substr(0, dot)))
        return false;
    return IsTemporaryOf(name, name.substr(0, dot)) || name.substr(dot) == kOldLinkMark;
}

// Removes in `dir` the temporaries that `ours` names and this account made; names in `left` those
// that another account made.
template <class Ours>
void RemoveIn(const std::string& dir, const Ours& ours, bool links,
              std::vector<std::string>& left) {
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened, such as a dosdevices not made yet, adds nothing to `left`
    // and is no error.
    if (!d)
        return;
    const int fd = ::dirfd(d);
    while (const dirent* entry = ::readdir(d)) {
        if (!ours(std::string_view(entry->d_name)))
            continue;
        struct stat st {};
        // The entry itself is judged, not what it points at; if links were followed, S_ISLNK below
        // could never hold.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A regular file with a second hard link is also somebody's file under another name, so it
        // stays.
        const bool kind = links ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode) && st.st_nlink == 1;
        if (!kind)
            continue; // no temporary of a run, whatever its name
        if (st.st_uid != ::geteuid())
            left.push_back(dir + "/" + entry->d_name + " (uid " + std::to_string(st.st_uid) + ")");
        else
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(d);
}

} // namespace

std::string TemporaryTemplate(const std::string& path) {
    return path + std::string(kTemporaryMark) + "XXXXXX";
}

std::unique_ptr<PrefixLock> PrefixLock::Take(const std::string& prefix,
                                             const std::function<void()>& waiting) {
    const std::string path = prefix + kLockName;
    bool told = false;
    for (;;) {
        // O_NONBLOCK keeps the open from hanging on a FIFO under this name, which the fstat below
        // then refuses. O_CLOEXEC keeps the descriptor, and the lock with it, out of programs this
        // process executes.
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int err = errno;
            // With O_CREAT this means that a folder on the way is missing, not the lock file.
            if (err == ENOENT)
                return nullptr;
            if (err == ELOOP)
                throw SetupError(path + " is a symbolic link, not the lock file of vantrel-setup; "
                                        "remove it and try again");
            throw SetupError("cannot write in " + prefix + ": " + std::strerror(err));
        }
        struct stat mine {};
        if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            ::close(fd);
            throw SetupError(path + " is not a regular file; remove it and try again");
        }
        // Tried without blocking first, so that `waiting` can be called before the call goes to
        // sleep.
        int locked = ::flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EWOULDBLOCK) {
            if (!told && waiting)
                waiting();
            // Outlives a round of the outer loop, so a second wait after a retry is not announced
            // again.
            told = true;
            while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
        }
        if (locked != 0) {
            const int err = errno;
            ::close(fd);
            throw SetupError("cannot lock " + path + ": " + std::strerror(err));
        }
        // The run before may have removed the name while this one waited on its file.
        struct stat named {};
        // Example: B waits on inode 10 while A holds it; A unlinks the name and ends, and C
        // creates inode 11 and locks that. B now holds a lock on a file without a name, and
        // without this check B and C would both go on.
        if (::lstat(path.c_str(), &named) == 0 && SameFile(named, mine))
            return std::unique_ptr<PrefixLock>(new PrefixLock(path, fd));
        ::close(fd);
    }
}

PrefixLock::~PrefixLock() {
    struct stat named {};
    struct stat mine {};
    // The name goes before the lock does: closed first, a waiting run could pass the check in Take
    // and then lose its name to this unlink. A name that leads to another file by now is left
    // alone.
    if (::lstat(m_path.c_str(), &named) == 0 && ::fstat(m_fd, &mine) == 0 && SameFile(named, mine))
        ::unlink(m_path.c_str());
    ::close(m_fd);
}

std::vector<std::string> RemoveLeftovers(const std::string& prefix) {
    std::vector<std::string> left;
    RemoveIn(
        prefix,
        [](std::string_view name) {
            return IsTemporaryOf(name, "user.reg") || IsTemporaryOf(name, "system.reg");
        },
        false, left);
    RemoveIn(prefix + "/dosdevices", IsComTemporary, true, left);
    return left;
}
