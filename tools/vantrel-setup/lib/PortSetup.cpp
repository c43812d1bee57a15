#include "PortSetup.h"

#include "Cp1252.h"
#include "DeviceAccess.h"
#include "Drives.h"
#include "HostPaths.h"
#include "NetPort.h"
#include "PrefixLock.h"
#include "PrefixOwner.h"
#include "RegFile.h"
#include "RegFileEdit.h"
#include "RegFileLoad.h"
#include "RegSyntax.h"
#include "WineServer.h"
#include "WriteAll.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Reason(int err) {
    return std::strerror(err);
}

[[noreturn]] void Fail(const std::string& message) {
    throw SetupError(message);
}

[[noreturn]] void FailErrno(const std::string& what, int err = errno) {
    throw SetupError(what + ": " + Reason(err));
}

// Steps to take back, newest first, unless the whole change went through.
class Undo {
public:
    Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        if (m_done)
            return;
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step)
            (*step)();
    }
    void Add(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    void Done() { m_done = true; }

private:
    std::vector<std::function<void()>> m_steps;
    bool m_done = false;
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string& path, Undo& undo) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        struct stat st {};
        // Another run may have made it a moment ago; it is then that run's to take back. A link
        // that came in its place meanwhile is not followed.
        if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        FailErrno("cannot create " + path, err);
    }
    undo.Add([path] { ::rmdir(path.c_str()); });
}

// Creates `dir` and its missing parents.
void MakeDirs(const fs::path& dir, Undo& undo) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !Exists(p.string()); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto p = missing.rbegin(); p != missing.rend(); ++p)
        MakeDir(p->string(), undo);
}

void MakeLink(const std::string& target, const std::string& path, Undo& undo) {
    if (::symlink(target.c_str(), path.c_str()) != 0)
        FailErrno("cannot create the link " + path);
    undo.Add([path] { ::unlink(path.c_str()); });
}

// A registry file of the prefix, open for RegKeyEdit to read through twice.
class RegFileIn {
public:
    explicit RegFileIn(const std::string& path) : m_path(path), m_file(Open(path)) {}
    ~RegFileIn() { std::fclose(m_file); }
    RegFileIn(const RegFileIn&) = delete;
    RegFileIn& operator=(const RegFileIn&) = delete;

    // What changes in `key`; refused when the file is unreadable or no registry file.
    RegKeyEdit Plan(const char* key, const std::vector<RegTextValue>& values, int64_t now) {
        RegKeyEdit edit(m_source, key, values, now);
        if (edit.GetStatus() == RegKeyEdit::Status::ReadFailed)
            FailErrno("cannot read " + m_path, m_source.Error());
        if (edit.GetStatus() == RegKeyEdit::Status::NotRegistryFile)
            Fail(m_path + " is not a Wine registry file (its first line is not \"WINE REGISTRY "
                          "Version 2\"); move it away and try again");
        return edit;
    }
    // The edited file, the bytes outside the key copied through as they are.
    void Write(const RegKeyEdit& edit, const std::function<void(std::string_view)>& out) {
        if (!edit.Write(m_source, out))
            Fail(m_source.Failed() ? "cannot read " + m_path + ": " + Reason(m_source.Error())
                                   : m_path + " changed while it was read; try again");
    }

private:
    static std::FILE* Open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            FailErrno("cannot read " + path);
        // Judged on what was opened: however large a file, it is read through twice.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            FailErrno("cannot read " + path, err);
        }
        if (static_cast<uint64_t>(st.st_size) > kRegFileLimit) {
            ::close(fd);
            Fail(path + ": " + RegFileSizeProblem(static_cast<uint64_t>(st.st_size)) +
                 " and try again");
        }
        std::FILE* file = ::fdopen(fd, "rb");
        if (!file) {
            const int err = errno;
            ::close(fd);
            FailErrno("cannot read " + path, err);
        }
        return file;
    }

    std::string m_path;
    std::FILE* m_file;
    RegFileSource m_source{m_file};
};

using Content = std::function<void(const std::function<void(std::string_view)>& write)>;

// Writes what `content` gives to a new file beside `path` and gives its name; removed again
// unless renamed. The file gets `mode`, and `old`'s group where this account may give it (as
// `cp -p` does), before anything is written to it.
std::string WriteTemporary(const std::string& path, const Content& content, mode_t mode,
                           const struct stat* old, Undo& undo) {
    std::string temp = TemporaryTemplate(path);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        FailErrno("cannot write in " + fs::path(path).parent_path().string());
    undo.Add([temp] { ::unlink(temp.c_str()); });
    if (old && ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
        // Not one of this account's groups: the file keeps the one it was made with.
    }
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        FailErrno("cannot write " + temp, err);
    }
    try {
        content([&](std::string_view text) {
            if (const int err = WriteAll(fd, text))
                FailErrno("cannot write " + temp, err);
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        FailErrno("cannot write " + temp, err);
    }
    if (::close(fd) != 0)
        FailErrno("cannot write " + temp);
    return temp;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A link to `target` under a private name beside `path`, removed again unless renamed.
std::string MakeTemporaryLink(const std::string& target, const std::string& path, Undo& undo) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    const std::string pattern = TemporaryTemplate(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = pattern;
        for (size_t i = temp.size() - 6; i < temp.size(); ++i)
            temp[i] = kChars[random() % (sizeof kChars - 1)];
        if (::symlink(target.c_str(), temp.c_str()) == 0) {
            undo.Add([temp] { ::unlink(temp.c_str()); });
            return temp;
        }
        if (errno != EEXIST)
            break;
    }
    FailErrno("cannot create a link beside " + path);
}

std::string Absolute(const std::string& path) {
    std::string out = fs::absolute(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

std::string ResolvePath(const std::string& path) {
    const ResolvedHostPath resolved = ResolveHostPath(path);
    if (!resolved.error.empty())
        Fail(resolved.error);
    return resolved.path;
}

std::string ResolvePrefix(const std::string& prefix) {
    const std::string path = ResolvePath(prefix);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : errno != ENOTDIR)
        return path; // a folder, one to be made, or one this account may not look into
    // It, or a name on its way, is something else: nothing could be kept in it.
    std::string part = path;
    while (::stat(part.c_str(), &st) != 0 && part.rfind('/') != 0)
        part.resize(part.rfind('/'));
    Fail((part == path ? "the prefix " + path : "the prefix " + path + ": " + part) +
         " is not a folder; name a folder with --prefix DIR or WINEPREFIX");
}

std::optional<std::string> StableDeviceName(const std::string& device, const std::string& byIdDir) {
    std::error_code ec;
    const fs::path real = fs::canonical(device, ec);
    if (ec)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(byIdDir, ec)) {
        std::error_code entryEc;
        if (fs::canonical(entry.path(), entryEc) == real && !entryEc)
            names.push_back(entry.path().string());
    }
    if (names.empty())
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names.front();
}

namespace {

// The result as the child that wrote it hands it over: fields apart by NUL bytes, which no path
// holds.
std::string Encode(const PortSetupResult& r) {
    std::string out = r.prefix + '\0' + r.comLink + '\0' + r.linkTarget + '\0' +
                      (r.outputDir ? "1" + *r.outputDir : "0") + '\0';
    for (const std::string& leftover : r.leftovers)
        out += leftover + '\0';
    return out;
}

PortSetupResult Decode(const std::string& text) {
    std::vector<std::string> fields;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos)
            break;
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 4 || fields[3].empty())
        Fail("the work as the prefix's owner gave no whole answer");
    PortSetupResult r{fields[0], fields[1], fields[2], std::nullopt, {}};
    if (fields[3][0] == '1')
        r.outputDir = fields[3].substr(1);
    r.leftovers.assign(fields.begin() + 4, fields.end());
    return r;
}

// What the COM link is to lead to: the device as given, or its stable name. Looked at with the
// caller's rights: it is the caller's own choice of device.
std::string DeviceLinkTarget(const PortSettings& s) {
    struct stat dev {};
    if (::stat(s.device.c_str(), &dev) != 0)
        Fail(s.device + ": no such device; is the adapter plugged in? (vantrel-setup --list "
                        "shows the serial ports)");
    const std::string notALine =
        S_ISCHR(dev.st_mode) ? InspectDevice(s.device).notALine : "not a character device";
    if (!notALine.empty())
        Fail(s.device + " is " + notALine +
             "; give a serial device such as /dev/ttyUSB0 (vantrel-setup --list shows the "
             "serial ports)");
    const std::string given = Absolute(s.device);
    const bool alreadyById = given.starts_with(Absolute(s.byIdDir) + "/");
    return alreadyById ? given : StableDeviceName(given, s.byIdDir).value_or(given);
}

// The paths of the prefix that a run writes.
struct PrefixPaths {
    std::string prefix, userReg, systemReg, dosdevices, comLink;
};

PrefixPaths PathsOf(const std::string& prefix, const PortSettings& s) {
    PrefixPaths p{prefix, prefix + "/user.reg", prefix + "/system.reg", prefix + "/dosdevices", {}};
    if (!s.device.empty())
        p.comLink = p.dosdevices + "/com" + std::to_string(s.com);
    return p;
}

// What the prefix holds before the run, looked at under the lock; refused where the run could
// not write it whole.
struct PrefixNow {
    std::optional<struct stat> userReg;
    std::optional<std::string> comTarget; // the COM link's target
    std::optional<struct stat> systemReg; // looked at with a device only
};

PrefixNow LookAt(const PrefixPaths& p) {
    PrefixNow now;
    struct stat st {};
    if (::lstat(p.userReg.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            Fail(p.userReg + " is a symbolic link; vantrel-setup writes only a plain file there");
        if (!S_ISREG(st.st_mode))
            Fail(p.userReg + " is not a regular file");
        now.userReg = st;
    } else if (errno != ENOENT) {
        FailErrno("cannot read " + p.userReg);
    }
    if (!p.comLink.empty() && ::lstat(p.comLink.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            Fail(p.comLink + " is there and is not a link; move it away and try again");
        std::error_code ec;
        now.comTarget = fs::read_symlink(p.comLink, ec).string();
        if (ec)
            FailErrno("cannot read the link " + p.comLink, ec.value());
    }
    if (!p.comLink.empty() && ::lstat(p.systemReg.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            Fail(p.systemReg + " is not a regular file");
        now.systemReg = st;
    }
    return now;
}

// The prefix folder, made where missing, and its lock; a folder made here is taken back by
// `prefixUndo` after the lock ends, if the run fails.
std::unique_ptr<PrefixLock> TakePrefix(const PortSettings& s, const std::string& prefix,
                                       Undo& prefixUndo) {
    std::unique_ptr<PrefixLock> lock;
    for (int attempt = 0; !lock; ++attempt) {
        if (attempt == 100)
            Fail(prefix + " keeps disappearing; try again when nothing else removes it");
        MakeDirs(prefix, prefixUndo);
        // Root's prefix is still root's: no account's link came on the way while it was made.
        if (::geteuid() == 0 && OwnerToActAs(prefix))
            Fail(prefix + " became another account's while it was being set up; look at what "
                          "is there before trying again");
        lock = PrefixLock::Take(prefix, s.waiting);
    }
    return lock;
}

// The drives Wine makes in a new prefix: dosdevices/, drive_c/ with c: -> ../drive_c, z: -> /.
void MakeDrives(const PrefixPaths& p, Undo& undo) {
    if (!Exists(p.dosdevices))
        MakeDir(p.dosdevices, undo);
    if (!Exists(p.dosdevices + "/c:")) {
        if (!Exists(p.prefix + "/drive_c"))
            MakeDir(p.prefix + "/drive_c", undo);
        MakeLink("../drive_c", p.dosdevices + "/c:", undo);
    }
    if (!Exists(p.dosdevices + "/z:"))
        MakeLink("/", p.dosdevices + "/z:", undo);
}

// The Windows path of the output folder, made where missing; refused when the program could not
// find it again from that path.
std::string OutputDirectory(const std::string& output, const std::string& prefix, Undo& undo) {
    const std::string dir = ResolvePath(output);
    MakeDirs(dir, undo);
    std::error_code ec;
    const std::string real = fs::canonical(dir, ec).string();
    if (ec || !fs::is_directory(real, ec))
        Fail(dir + " is not a folder");
    const auto win = WindowsDirPath(real, DriveLinks(prefix));
    if (!win)
        Fail(dir + ": no drive of " + prefix +
             " leads to this folder, or a name on the way holds \"\\\"; choose a folder under " +
             prefix + "/drive_c or give the prefix a z: link to /");
    if (!QuoteRegText(*win))
        Fail(dir + ": its name has characters that Vantrel cannot use (it takes those of "
                   "Windows-1252 only)");
    // The program holds the path as Windows-1252 text and maps it back to the host's names.
    const fs::path back = fs::canonical(MapWinPath(Utf8ToCp1252(*win), prefix), ec);
    if (ec || back != real)
        Fail(dir + ": its Windows path " + *win + " leads elsewhere in " + prefix);
    return *win;
}

// Whether user.reg keeps a network URL for COM n now, read as the program reads it; a value of
// another type counts, as it would stop the program.
bool KeepsNetPort(const std::string& userReg, int com) {
    const RegFile file = LoadRegFile(userReg, kSettingsKey);
    const RegValue* value = file.FindValue(kSettingsKey, NetPortValueName(com));
    if (!value || value->data.empty())
        return false;
    return (value->type != kRegSz && value->type != kRegExpandSz) || value->data[0] != '\0';
}

// `netPortKept`: a URL stored for the port now, which a device given makes the device again.
std::vector<RegTextValue> SettingValues(const PortSettings& s,
                                        const std::optional<std::string>& outputDir,
                                        bool netPortKept) {
    std::vector<RegTextValue> values;
    if (!s.device.empty() || (s.netUrl && !s.netUrl->empty()))
        values.push_back({"ADCP COM Port", "COM" + std::to_string(s.com)});
    if (s.netUrl)
        values.push_back({NetPortValueName(s.com), *s.netUrl});
    else if (!s.device.empty() && netPortKept)
        values.push_back({NetPortValueName(s.com), ""});
    if (s.baud)
        values.push_back({"ADCP Baud Rate", std::to_string(*s.baud)});
    if (s.softwareBreak)
        values.push_back({"Use Software Break", *s.softwareBreak ? "1" : "0"});
    if (outputDir)
        values.push_back({"Current Output Directory", *outputDir});
    return values;
}

// The new user.reg under a temporary name: the old one's bytes with the settings' key changed.
std::string NewUserReg(const PrefixPaths& p, const PrefixNow& now,
                       const std::vector<RegTextValue>& values, int64_t time, Undo& undo) {
    if (!now.userReg) {
        const Content text = [&](const auto& write) {
            write(NewRegFile(kSettingsKey, values, time));
        };
        return WriteTemporary(p.userReg, text, NewFileMode(), nullptr, undo);
    }
    RegFileIn existing(p.userReg);
    const RegKeyEdit edit = existing.Plan(kSettingsKey, values, time);
    return WriteTemporary(
        p.userReg, [&](const auto& write) { existing.Write(edit, write); },
        now.userReg->st_mode & 07777, &*now.userReg, undo);
}

// Wine makes the COM links afresh whenever it starts in a prefix of its own (one with machine
// settings), from the devices it finds, unless its machine settings name the port's device.
std::optional<std::string> NewSystemReg(const PrefixPaths& p, const PrefixNow& now,
                                        const PortSettings& s, const std::string& linkTarget,
                                        Undo& undo) {
    if (!now.systemReg)
        return std::nullopt;
    if (!QuoteRegText(linkTarget))
        Fail(linkTarget + ": Wine's settings cannot hold this device's name");
    RegFileIn machine(p.systemReg);
    const RegKeyEdit edit =
        machine.Plan(kWinePortsKey, {{"COM" + std::to_string(s.com), linkTarget}}, s.now);
    return WriteTemporary(
        p.systemReg, [&](const auto& write) { machine.Write(edit, write); },
        now.systemReg->st_mode & 07777, &*now.systemReg, undo);
}

// Puts the new COM link, system.reg and user.reg in place, user.reg last: until it is renamed,
// `undo` can give back every earlier one.
void PutInPlace(const PrefixPaths& p, const PrefixNow& now, const std::string& linkTarget,
                const std::optional<std::string>& tempSystem, const std::string& tempUser,
                Undo& undo) {
    if (!p.comLink.empty()) {
        const std::string tempLink = MakeTemporaryLink(linkTarget, p.comLink, undo);
        if (::rename(tempLink.c_str(), p.comLink.c_str()) != 0)
            FailErrno("cannot replace " + p.comLink);
        undo.Add([link = p.comLink, old = now.comTarget] {
            ::unlink(link.c_str());
            if (old) {
                [[maybe_unused]] const int restored = ::symlink(old->c_str(), link.c_str());
            }
        });
    }
    if (tempSystem) {
        // Swapped rather than renamed, so that the old file can come back if user.reg fails.
        if (::renameat2(AT_FDCWD, tempSystem->c_str(), AT_FDCWD, p.systemReg.c_str(),
                        RENAME_EXCHANGE) != 0)
            FailErrno("cannot replace " + p.systemReg);
        undo.Add([temp = *tempSystem, systemReg = p.systemReg] {
            ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, systemReg.c_str(), RENAME_EXCHANGE);
        });
    }
    if (::rename(tempUser.c_str(), p.userReg.c_str()) != 0)
        FailErrno("cannot replace " + p.userReg);
}

void RefuseUnderWine(const std::string& prefix) {
    if (const auto server = FindWineServer(prefix))
        Fail("Wine is running in " + prefix + " (" + DescribeWineServer(*server) +
             ") and would undo the change when it ends; close the Windows programs there, or "
             "run " +
             WineServerStopCommand(*server, prefix) + ", then try again");
}

PortSetupResult Write(const PortSettings& s, const std::string& linkTarget) {
    const PrefixPaths p = PathsOf(ResolvePrefix(s.prefix), s);
    RefuseUnderWine(p.prefix);
    PortSetupResult result{p.prefix, p.comLink, linkTarget, std::nullopt, {}};
    Undo prefixUndo;
    const std::unique_ptr<PrefixLock> lock = TakePrefix(s, p.prefix, prefixUndo);
    result.leftovers = RemoveLeftovers(p.prefix);
    Undo undo; // taken back while the lock is still held
    const PrefixNow now = LookAt(p);
    MakeDrives(p, undo);
    if (s.output)
        result.outputDir = OutputDirectory(*s.output, p.prefix, undo);
    const bool netPortKept = now.userReg && KeepsNetPort(p.userReg, s.com);
    const std::string tempUser =
        NewUserReg(p, now, SettingValues(s, result.outputDir, netPortKept), s.now, undo);
    const std::optional<std::string> tempSystem = NewSystemReg(p, now, s, linkTarget, undo);
    PutInPlace(p, now, linkTarget, tempSystem, tempUser, undo);
    undo.Done();
    prefixUndo.Done();
    if (tempSystem)
        ::unlink(tempSystem->c_str()); // the old machine settings
    if (const int dir = ::open(p.prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return result;
}

} // namespace

PortSetupResult WritePortSettings(const PortSettings& s) {
    const std::string linkTarget = s.device.empty() ? std::string() : DeviceLinkTarget(s);
    const std::optional<Account> owner = OwnerToActAs(s.prefix);
    if (!owner)
        return Write(s, linkTarget);
    try {
        return Decode(RunAs(*owner, [&] { return Encode(Write(s, linkTarget)); }));
    } catch (const SetupError& e) {
        // Root may write where the owner may not; say whose rights counted.
        const std::string denied = std::strerror(EACCES);
        const std::string message = e.what();
        if (message.ends_with(denied))
            throw SetupError(message + " (run as root, vantrel-setup writes in an account's " +
                             "prefix as " + OwnerText(*owner) +
                             "; give that account the folder or choose one it may write in)");
        throw;
    }
}
