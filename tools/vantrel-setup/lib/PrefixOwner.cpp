#include "PrefixOwner.h"

#include "SetupError.h"
#include "Strings.h"
#include "WriteAll.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace {

// The identity a process of the account gets at login: its primary group and its supplementary
// groups, as initgroups gives them.
struct Identity {
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

Identity IdentityOf(const Account& who) {
    const passwd* pw = ::getpwuid(who.uid);
    if (!pw) {
        // No account: its own number as its group, as a private group would be, unless that
        // number is a group of others, whose rights it must not get.
        const gid_t own = static_cast<gid_t>(who.uid);
        if (::getgrgid(own))
            throw SetupError(OwnerText(who) + " has no account here, and group " +
                             std::to_string(own) +
                             " is not its own; give the prefix to an account (chown), or run "
                             "vantrel-setup as uid " +
                             std::to_string(who.uid) + " itself");
        return {own, {own}};
    }
    const std::string name = pw->pw_name;
    Identity id{pw->pw_gid, {}};
    std::vector<gid_t> list(64);
    int count = static_cast<int>(list.size());
    if (::getgrouplist(name.c_str(), id.gid, list.data(), &count) < 0) {
        list.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), id.gid, list.data(), &count) < 0)
            count = 0;
    }
    list.resize(static_cast<size_t>(count));
    id.groups.push_back(id.gid);
    for (const gid_t g : list)
        if (std::find(id.groups.begin(), id.groups.end(), g) == id.groups.end())
            id.groups.push_back(g);
    return id;
}

// Reads all of `fd` into a string.
std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

// In the child: the account's identity for good, or the reason it could not be taken.
std::string TakeIdentity(const Account& who, const Identity& id) {
    if (::setgroups(id.groups.size(), id.groups.data()) != 0 ||
        ::setresgid(id.gid, id.gid, id.gid) != 0 || ::setresuid(who.uid, who.uid, who.uid) != 0)
        return "cannot act as " + OwnerText(who) + ": " + std::strerror(errno);
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (::getresuid(&r, &e, &s) != 0 || r != who.uid || e != who.uid || s != who.uid ||
        ::getresgid(&gr, &ge, &gs) != 0 || gr != id.gid || ge != id.gid || gs != id.gid)
        return "cannot act as " + OwnerText(who);
    return {};
}

} // namespace

namespace {

// A folder of root's that others may change: group or every account may write in it, without the
// sticky bit that keeps them from renaming or removing what is not theirs.
bool OpenToOthers(const struct stat& st) {
    return st.st_uid == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_ISVTX) &&
           ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0));
}

// What the walk from "/" down to a prefix finds: the owner of its first part that is not root's,
// and, before it, the first folder of root's that others may change.
struct PathLook {
    Account owner;
    std::string openFolder;
    struct stat openStat {};
};

PathLook LookAlong(const std::string& path) {
    PathLook look;
    auto note = [&look](const std::string& folder, const struct stat& st) {
        if (look.openFolder.empty() && OpenToOthers(st)) {
            look.openFolder = folder;
            look.openStat = st;
        }
    };
    std::vector<std::string> parts;
    if (!path.starts_with('/')) {
        std::error_code ec;
        parts = PathParts(std::filesystem::current_path(ec).string());
        // The folders a relative path starts from count as the ones it names.
        for (size_t n = 1; n <= parts.size(); ++n) {
            const std::string folder =
                JoinedPath(std::vector<std::string>(parts.begin(), parts.begin() + n));
            struct stat st {};
            if (::lstat(folder.c_str(), &st) == 0)
                note(folder, st);
        }
    }
    const std::vector<std::string> given = PathParts(path);
    std::deque<std::string> todo(given.begin(), given.end());
    for (int links = 0; !todo.empty();) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "." || (part == ".." && parts.empty()))
            continue;
        if (part == "..") {
            parts.pop_back(); // what is left is root's and no link: its parent is as written
            continue;
        }
        parts.push_back(part);
        struct stat st {};
        if (::lstat(JoinedPath(parts).c_str(), &st) != 0)
            return look;
        if (st.st_uid != 0) {
            look.owner = {st.st_uid};
            return look;
        }
        note(JoinedPath(parts), st);
        if (!S_ISLNK(st.st_mode))
            continue;
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(JoinedPath(parts), ec).string();
        if (ec || ++links > 40)
            return look;
        parts.pop_back();
        if (target.starts_with('/'))
            parts.clear();
        const std::vector<std::string> more = PathParts(target);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return look;
}

std::string WritersOf(const struct stat& st) {
    if (st.st_mode & S_IWOTH)
        return "every account";
    const group* gr = ::getgrgid(st.st_gid);
    return "the group " + (gr ? std::string(gr->gr_name) + " (gid " : std::string("(gid ")) +
           std::to_string(st.st_gid) + ")";
}

} // namespace

Account PrefixOwner(const std::string& path) {
    return LookAlong(path).owner;
}

std::optional<Account> OwnerToActAs(const std::string& path) {
    if (::geteuid() != 0)
        return std::nullopt;
    const PathLook look = LookAlong(path);
    if (look.owner.uid != 0)
        return look.owner;
    // Root's own prefix in a folder others may change: a name on the way could become their link
    // between root's looking and root's writing.
    if (!look.openFolder.empty())
        throw SetupError("run as root, vantrel-setup does not work on " + path + ": " +
                         look.openFolder + " may be changed by " + WritersOf(look.openStat) +
                         ", who could put a link in place of a name there while root works; run "
                         "vantrel-setup as the account that uses the prefix, or let only root "
                         "write in " +
                         look.openFolder + " (or give it the sticky bit, chmod +t)");
    return std::nullopt;
}

std::string OwnerText(const Account& owner) {
    const passwd* pw = ::getpwuid(owner.uid);
    return "the prefix's owner (" + (pw ? std::string(pw->pw_name) + ", " : std::string()) +
           "uid " + std::to_string(owner.uid) + ")";
}

std::string RunAs(const Account& who, const std::function<std::string()>& work) {
    const Identity id = IdentityOf(who); // the user database, read before the fork
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw SetupError("cannot start the work as " + OwnerText(who) + ": " +
                         std::strerror(errno));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw SetupError("cannot start the work as " + OwnerText(who) + ": " + std::strerror(err));
    }
    if (pid == 0) {
        ::close(pipe[0]);
        std::string answer = TakeIdentity(who, id);
        if (!answer.empty()) {
            answer = "E" + answer;
        } else {
            try {
                answer = "R" + work();
            } catch (const std::exception& e) {
                answer = std::string("E") + e.what();
            }
        }
        std::fflush(nullptr);
        ::_exit(WriteAll(pipe[1], answer) == 0 ? 0 : 1);
    }
    ::close(pipe[1]);
    const std::string answer = ReadAll(pipe[0]);
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        throw SetupError("the work as " + OwnerText(who) + " was ended by signal " +
                         std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                         "); the next run clears what it left");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        throw SetupError("the work as " + OwnerText(who) + " failed without saying why");
    if (answer[0] == 'E')
        throw SetupError(answer.substr(1));
    return answer.substr(1);
}
