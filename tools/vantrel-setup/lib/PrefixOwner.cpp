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

Account PrefixOwner(const std::string& path) {
    std::vector<std::string> parts;
    if (!path.starts_with('/')) {
        std::error_code ec;
        parts = PathParts(std::filesystem::current_path(ec).string());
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
            return {};
        if (st.st_uid != 0)
            return {st.st_uid};
        if (!S_ISLNK(st.st_mode))
            continue;
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(JoinedPath(parts), ec).string();
        if (ec || ++links > 40)
            return {};
        parts.pop_back();
        if (target.starts_with('/'))
            parts.clear();
        const std::vector<std::string> more = PathParts(target);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return {};
}

std::optional<Account> OwnerToActAs(const std::string& path) {
    if (::geteuid() != 0)
        return std::nullopt;
    const Account owner = PrefixOwner(path);
    return owner.uid == 0 ? std::nullopt : std::optional<Account>(owner);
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
