/*
 * Finds the account that a prefix belongs to and lets a root process work in the file system under
 * that account's ids. GroupsOf supplies the group list both to MayWriteIn, which tests access in a
 * child process, and to OwnerIdentity, which switches the calling thread. Begin saves the current
 * groups before Enter replaces them, because Leave restores from that saved state.
 */
#include "PrefixOwner.h"

#include "PortSetup.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The owner's groups: those of its account where it has one, and the group given.
std::vector<gid_t> GroupsOf(const Account& who) {
    std::vector<gid_t> groups{who.gid};
    const passwd* pw = ::getpwuid(who.uid);
    if (!pw)
        return groups;
    // Copied, because getpwuid returns storage that a later lookup may overwrite.
    const std::string name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    std::vector<gid_t> list(64);
    int count = static_cast<int>(list.size());
    // When 64 entries are too few, getgrouplist puts the needed number in `count`, and the second
    // call uses a list of that size.
    if (::getgrouplist(name.c_str(), primary, list.data(), &count) < 0) {
        list.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), primary, list.data(), &count) < 0)
            count = 0;
    }
    list.resize(static_cast<size_t>(count));
    for (const gid_t g : list)
        if (g != who.gid)
            groups.push_back(g);
    return groups;
}

} // namespace

Account PrefixOwner(const std::string& prefix) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0)
        return {st.st_uid, st.st_gid};
    // Climbs one folder at a time: for a missing /home/tech/new/pfx it tries /home/tech/new, then
    // /home/tech. The loop ends once "/" has been tried.
    for (std::string dir = prefix; dir.size() > 1;) {
        const size_t slash = dir.find_last_of('/');
        dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
        if (::stat(dir.c_str(), &st) == 0 && st.st_uid != 0)
            return {st.st_uid, st.st_gid};
    }
    return {0, 0};
}

std::string OwnerText(const Account& owner) {
    const passwd* pw = ::getpwuid(owner.uid);
    return "the prefix's owner (" + (pw ? std::string(pw->pw_name) + ", " : std::string()) +
           "uid " + std::to_string(owner.uid) + ")";
}

bool MayWriteIn(const std::string& dir, const Account& who) {
    const std::vector<gid_t> groups = GroupsOf(who);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw SetupError("cannot judge " + dir + " for " + OwnerText(who) + ": " +
                         std::strerror(errno));
    if (pid == 0) {
        // Groups and gid go first, as giving up uid 0 also gives up the right to change them. The
        // real ids must change too, since access() judges by those.
        const bool as = ::setgroups(groups.size(), groups.data()) == 0 &&
                        ::setresgid(who.gid, who.gid, who.gid) == 0 &&
                        ::setresuid(who.uid, who.uid, who.uid) == 0;
        ::_exit(as && ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as a refusal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void OwnerIdentity::Begin() {
    if (m_active || ::geteuid() != 0 || m_owner.uid == 0)
        return;
    m_ownerGroups = GroupsOf(m_owner);
    m_savedGid = ::getegid();
    const int count = ::getgroups(0, nullptr);
    m_savedGroups.resize(static_cast<size_t>(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, m_savedGroups.data()) != count)
        throw SetupError(std::string("cannot read this process's groups: ") + std::strerror(errno));
    // `m_active` is set only after Enter succeeds, so the destructor does not undo a switch that
    // never took hold.
    Enter();
    m_active = true;
}

OwnerIdentity::~OwnerIdentity() {
    if (m_active)
        Leave();
}

void OwnerIdentity::Enter() {
    // The groups count in every access check, so root's own must not stay.
    if (::setgroups(m_ownerGroups.size(), m_ownerGroups.data()) != 0)
        throw SetupError("cannot take the groups of " + OwnerText(m_owner) + ": " +
                         std::strerror(errno));
    ::setfsgid(m_owner.gid);
    ::setfsuid(m_owner.uid);
    // setfsuid and setfsgid report no errors; they return the previous id. Passing -1 changes
    // nothing and so reads back the id in force.
    if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != m_owner.uid ||
        static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != m_owner.gid) {
        Leave();
        throw SetupError("cannot act as " + OwnerText(m_owner) + " in the file system");
    }
}

// The effective uid stayed 0 throughout, which is what permits taking root's ids and groups back.
void OwnerIdentity::Leave() {
    ::setfsuid(0);
    ::setfsgid(m_savedGid);
    [[maybe_unused]] const int restored = ::setgroups(m_savedGroups.size(), m_savedGroups.data());
}
