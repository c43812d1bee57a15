#include "DeviceAccess.h"

#include "SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libserialport.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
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
    return std::filesystem::path(folder + "/" + target).lexically_normal().string();
}

std::string GroupName(gid_t gid) {
    if (const group* g = ::getgrgid(gid))
        return g->gr_name;
    return std::to_string(gid);
}

bool AccountInGroup(gid_t gid) {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw)
        return false;
    if (pw->pw_gid == gid)
        return true;
    const std::string name = pw->pw_name;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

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

std::string ReadSmall(const std::string& path, size_t limit) {
    return ReadSmallFile(path, limit).text;
}

// The controlling terminal of this process (/proc/self/stat's tty_nr); nullopt without one.
std::optional<std::pair<unsigned, unsigned>> ControllingTerminal() {
    const std::string stat = ReadSmall("/proc/self/stat", 4096);
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    long long parent = 0, group = 0, session = 0, tty = 0;
    if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0)
        return std::nullopt;
    const auto number = static_cast<dev_t>(static_cast<uint32_t>(tty));
    return std::pair{major(number), minor(number)};
}

// UNIX98 pseudo-terminal slaves: eight majors from 136.
bool IsPtySlave(dev_t number) {
    return major(number) >= 136 && major(number) < 144;
}

enum class Answer { Yes, No, Unknown };

// Whether a character device is a terminal, without opening it where the system tells.
Answer IsTerminal(const std::string& path, dev_t number) {
    char link[80];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(number), minor(number));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) {
        const std::string_view name(target, static_cast<size_t>(n));
        return name.substr(name.rfind('/') + 1) == "tty" ? Answer::Yes : Answer::No;
    }
    // Pseudo-terminal slaves have no entry in sysfs.
    if (IsPtySlave(number))
        return Answer::Yes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) // a line held in exclusive mode refuses us: only a terminal has that mode
        return errno == EBUSY ? Answer::Yes : Answer::Unknown;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal ? Answer::Yes : Answer::No;
}

std::string NotALine(const std::string& path, const std::string& device, dev_t number) {
    const unsigned maj = major(number);
    const unsigned min = minor(number);
    // Aliases that stand for whichever terminal the opener has, and consoles; by name too, as a
    // container's /dev/console is often a pseudo-terminal of the host's.
    if ((maj == 5 && min == 0) || device == "/dev/tty")
        return "the controlling terminal of whichever program opens it, not a serial line";
    if ((maj == 5 && min == 1) || device == "/dev/console")
        return "the system console, not a serial line";
    if (maj == 5 && min == 2)
        return "the pseudo-terminal multiplexer, not a serial line";
    if (maj == 4 && min < 64)
        return "a virtual console, not a serial line";
    if (ControllingTerminal() == std::pair{maj, min})
        return "this session's own terminal, not the instrument's line";
    if (IsTerminal(path, number) == Answer::No)
        return "not a terminal device";
    return {};
}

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
        std::string next(target, static_cast<size_t>(n));
        if (next.front() != '/')
            next = Beside(current, next);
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
    if (::stat(path.c_str(), &st) != 0)
        return facts;
    facts.exists = true;
    facts.isCharDevice = S_ISCHR(st.st_mode);
    if (facts.isCharDevice) {
        facts.notALine = NotALine(path, facts.device, st.st_rdev);
        facts.pseudoTerminal = IsPtySlave(st.st_rdev);
    }
    // The ids an open would be judged by.
    facts.mayOpen = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    facts.group = GroupName(st.st_gid);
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
        // Every account may write in the lock folder: whatever stands at the name is read
        // without following it or waiting on it, and stands as a lock that names no process.
        const SmallFile read = ReadSmallFile(file, kLockFileLimit);
        if (read.error == ENOENT)
            continue;
        LockInfo lock;
        lock.file = file;
        if (read.error == ELOOP || read.error == EINVAL || read.error == EFBIG)
            lock.problem = read.problem;
        lock.pid = ParseLockPid(read.text);
        lock.alive = Alive(lock.pid);
        if (lock.alive)
            lock.process = ProcessName(lock.pid);
        locks.push_back(std::move(lock));
    }
    return locks;
}

namespace {
// "/proc/<pid>/stat" is "pid (comm) state ppid ...", and comm may hold spaces and parentheses.
int ParentPid(int pid) {
    const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat", 4096);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}
} // namespace

std::string ProcessName(int pid) {
    std::string name = ReadSmall("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

namespace {

// The device whose users are sought, and the nodes of it that they opened (its own name, or
// another in a container), for the flock holders.
struct SoughtDevice {
    struct stat node {};
    bool slave = false; // a pseudo-terminal slave: its master's holder is the line's other end
    std::string index;  // of a slave, as the master's descriptor information gives it
    std::vector<std::pair<dev_t, ino_t>> nodes;
};

// What one process's open descriptors say about the device.
struct ProcessUse {
    bool uses = false;
    bool flocked = false;  // a descriptor of it holds a flock
    bool otherEnd = false; // holds the slave's master
};

ProcessUse UseBy(const std::string& folder, SoughtDevice& device) {
    ProcessUse use;
    DIR* fds = ::opendir((folder + "/fd").c_str());
    if (!fds) // gone, or another account's
        return use;
    while (const dirent* fd = ::readdir(fds)) {
        struct stat st {};
        if (fd->d_name[0] == '.' || ::fstatat(::dirfd(fds), fd->d_name, &st, 0) != 0 ||
            !S_ISCHR(st.st_mode))
            continue;
        const std::string info = folder + "/fdinfo/" + fd->d_name;
        if (device.slave && st.st_rdev == makedev(5, 2)) {
            use.otherEnd = use.otherEnd ||
                           ReadSmall(info, 4096).find("\ntty-index:\t" + device.index + "\n") !=
                               std::string::npos;
            continue;
        }
        if (st.st_rdev != device.node.st_rdev || (device.slave && st.st_dev != device.node.st_dev))
            continue;
        use.uses = true;
        // A descriptor shared with the holder (a child, Vantrel's guard) holds it too.
        use.flocked = use.flocked || ReadSmall(info, 4096).find("\nlock:\t") != std::string::npos;
        const std::pair opened{st.st_dev, st.st_ino};
        if (std::find(device.nodes.begin(), device.nodes.end(), opened) == device.nodes.end())
            device.nodes.push_back(opened);
    }
    ::closedir(fds);
    return use;
}

// The processes that have the device open, save the line's other end.
void AddOpeners(SoughtDevice& device, std::map<int, DeviceUser>& users) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const ProcessUse use = UseBy("/proc/" + std::string(entry->d_name), device);
        if (use.uses && !use.otherEnd)
            users[static_cast<int>(pid)] = {static_cast<int>(pid), "", use.flocked};
    }
    ::closedir(proc);
}

// The processes that flock one of the device's nodes, open or not.
void AddFlockHolders(const SoughtDevice& device, std::map<int, DeviceUser>& users) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF"; a waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" ||
            pid <= 0)
            continue;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3)
            continue;
        const std::pair locked{makedev(maj, min), static_cast<ino_t>(ino)};
        if (std::find(device.nodes.begin(), device.nodes.end(), locked) == device.nodes.end())
            continue;
        DeviceUser& user = users[static_cast<int>(pid)];
        user.pid = static_cast<int>(pid);
        user.flock = true;
    }
}

} // namespace

std::vector<DeviceUser> DeviceUsers(const std::string& device) {
    SoughtDevice sought;
    if (::stat(device.c_str(), &sought.node) != 0 || !S_ISCHR(sought.node.st_mode))
        return {};
    // A pseudo-terminal slave's number is only unique within its devpts instance, and the
    // process that holds its master is the other end of the line (a simulator, a bridge such as
    // socat), which keeps the slave open to keep it alive; that one is the instrument's side.
    sought.slave = IsPtySlave(sought.node.st_rdev);
    sought.index =
        std::to_string((major(sought.node.st_rdev) - 136) * 256 + minor(sought.node.st_rdev));
    sought.nodes = {{sought.node.st_dev, sought.node.st_ino}};
    std::map<int, DeviceUser> users;
    AddOpeners(sought, users);
    AddFlockHolders(sought, users);
    std::vector<DeviceUser> out;
    for (auto& [pid, user] : users) {
        user.process = ProcessName(pid);
        user.parent = ParentPid(pid);
        out.push_back(std::move(user));
    }
    return out;
}

std::vector<DeviceUser> OtherDeviceUsers(const std::string& device) {
    const int self = static_cast<int>(::getpid());
    std::vector<DeviceUser> users = DeviceUsers(device);
    std::erase_if(users, [self](const DeviceUser& u) { return u.pid == self || u.parent == self; });
    return users;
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
    sp_free_port(port);
    return facts;
}

std::string DefaultLockDirectory() {
    return "/run/lock";
}
