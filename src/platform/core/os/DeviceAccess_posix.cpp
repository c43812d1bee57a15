/*
 * Gathers what the host knows about the device behind a serial port's path: link targets,
 * permissions, group membership, lock files and the USB adapter. LinkChain resolves the path to a
 * list of names; InspectDevice reports the last as the device, and LockFileNames turns the list
 * into the names FindLocks looks up. DescribeAdapter works separately, from a device name through
 * libserialport. A failed lookup gives an empty or partly filled result, not an error.
 */
#include "DeviceAccess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <grp.h>
#include <libserialport.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Bounds the walk, so a chain holds at most 41 names: the path and 40 targets.
constexpr int kMaxLinks = 40;

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // The root keeps its slash: "/ttyS0" gives "/", where a plain cut would give "".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A relative link target as a plain path: the link's folder with its own links resolved, so
// that "../" steps back from where the target really is (by-id/../../ttyUSB0 -> /dev/ttyUSB0).
std::string Beside(const std::string& link, const std::string& target) {
    std::string folder = Folder(link);
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    }
    // Normalising is purely textual and drops "by-id/.." without asking the file system, so links
    // in the folder have to be resolved first.
    return std::filesystem::path(folder + "/" + target).lexically_normal().string();
}

std::string GroupName(gid_t gid) {
    if (const group* g = ::getgrgid(gid))
        return g->gr_name;
    return std::to_string(gid);
}

// Asks the account database, so a group granted after login already counts here, though not in
// SessionInGroup.
bool AccountInGroup(gid_t gid) {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw)
        return false;
    if (pw->pw_gid == gid)
        return true;
    const std::string name = pw->pw_name;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // With more than 64 groups the call fails but sets count to the number needed, which sizes the
    // second try.
    if (::getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // Cuts the unused zero entries, which would otherwise match group 0.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Looks at the running process's own credentials. The effective group is tested separately because
// getgroups may leave it out.
bool SessionInGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.end();
}

std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char c;
    while (text.size() < limit && in.get(c))
        text += c;
    return text;
}

std::string ProcessName(int pid) {
    std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

// Signal 0 only probes. The pid > 0 test comes first because kill takes zero and negative numbers
// as process groups.
bool Alive(int pid) {
    // EPERM: the process exists but belongs to someone else.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

std::vector<std::string> LinkChain(const std::string& path) {
    std::vector<std::string> chain{path};
    std::string current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        // readlink adds no terminator, so the length comes from n.
        std::string next(target, static_cast<size_t>(n));
        if (next.front() != '/')
            next = Beside(current, next);
        // A name seen before means a loop: a -> b -> a ends as {a, b}.
        if (std::find(chain.begin(), chain.end(), next) != chain.end())
            break;
        chain.push_back(next);
        current = next;
    }
    return chain;
}

DeviceFacts InspectDevice(const std::string& path) {
    DeviceFacts facts;
    facts.chain = LinkChain(path);
    facts.device = facts.chain.back();
    struct stat st {};
    // stat follows the links, so a dangling one returns here with only the chain and device filled
    // in.
    if (::stat(path.c_str(), &st) != 0)
        return facts;
    facts.exists = true;
    facts.isCharDevice = S_ISCHR(st.st_mode);
    // The ids an open would be judged by.
    facts.mayOpen = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    facts.group = GroupName(st.st_gid);
    // Both bits are required: mode 0660 passes, 0640 does not.
    facts.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    facts.inGroup = AccountInGroup(st.st_gid);
    facts.inSessionGroup = SessionInGroup(st.st_gid);
    return facts;
}

std::vector<std::string> LockFileNames(const std::vector<std::string>& chain) {
    std::vector<std::string> names;
    auto add = [&names](std::string name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    for (const std::string& name : chain)
        add(LockFileName(name));
    struct stat st {};
    if (!chain.empty() && ::stat(chain.front().c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        add(DeviceLockFileName(major(st.st_rdev), minor(st.st_rdev)));
    return names;
}

std::vector<LockInfo> FindLocks(const std::vector<std::string>& chain,
                                const std::string& lockDirectory) {
    std::vector<LockInfo> locks;
    for (const std::string& name : LockFileNames(chain)) {
        const std::string file = lockDirectory + "/" + name;
        struct stat st {};
        // lstat judges the entry itself, so a symbolic link or folder at a lock name is skipped.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        LockInfo lock;
        lock.file = file;
        lock.pid = ParseLockPid(ReadSmallFile(file, 128));
        // A lock whose process is gone is still listed, with alive false and no process name.
        lock.alive = Alive(lock.pid);
        if (lock.alive)
            lock.process = ProcessName(lock.pid);
        locks.push_back(std::move(lock));
    }
    return locks;
}

AdapterFacts DescribeAdapter(const std::string& device) {
    AdapterFacts facts;
    sp_port* port = nullptr;
    if (device.empty() || sp_get_port_by_name(device.c_str(), &port) != SP_OK)
        return facts;
    auto text = [](const char* s) {
        std::string t = s ? s : "";
        while (!t.empty() && (t.back() == ' ' || t.back() == '\n'))
            t.pop_back();
        return t;
    };
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
        facts.maker = text(sp_get_port_usb_manufacturer(port));
        facts.product = text(sp_get_port_usb_product(port));
        facts.serial = text(sp_get_port_usb_serial(port));
    }
    facts.description = text(sp_get_port_description(port));
    // The port owns the strings its getters return, so text() has to copy them before this call.
    sp_free_port(port);
    return facts;
}

std::string DefaultLockDirectory() {
    return "/run/lock";
}
