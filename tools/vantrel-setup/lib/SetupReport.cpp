#include "SetupReport.h"

#include "Cp1252.h"
#include "DeviceAccess.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "IntConv.h"
#include "LineClaim.h"
#include "NetLine.h"
#include "NetPort.h"
#include "PortSetup.h"
#include "PrefixOwner.h"
#include "RegFile.h"
#include "RegFileLoad.h"
#include "Registry.h"
#include "SerialRate.h"
#include "StoredNetPort.h"
#include "TelnetComPort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

constexpr const char* kFixPort = "vantrel-setup --port DEVICE";
constexpr const char* kFixSetting = "vantrel-setup";

struct Setting {
    std::optional<std::string> text; // nullopt when it could not be read
    std::string error;
    bool exists = true;
};

Setting Read(const TRegistry& reg, const std::string& name) {
    try {
        return {reg.ReadString(name), {}, reg.ValueExists(name)};
    } catch (const Exception& e) {
        return {std::nullopt, e.Message(), true};
    }
}

// The value as stored, or "missing" for a value that is not there (the program reads it as "").
// Shown in the terminal's encoding; the program's text is Windows-1252.
std::string Quote(const std::string& text) {
    return "\"" + Cp1252ToUtf8(text) + "\"";
}

std::string Quote(const Setting& setting) {
    return setting.exists ? Quote(setting.text.value_or("")) : std::string("missing");
}

// Wine makes the COM links afresh when it starts in a prefix of its own (one with system.reg),
// unless its machine settings name the port's device: the link must agree with them.
void WinePort(SetupReport& r, int n) {
    const std::string prefix = WinePrefix();
    const std::string systemReg = prefix + "/system.reg";
    const std::string link = prefix + "/dosdevices/com" + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(systemReg, ec)) ||
        !std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
        return;
    const std::string target = std::filesystem::read_symlink(link, ec).string();
    const std::string com = "COM" + std::to_string(n);
    const std::string fix =
        "; vantrel-setup --port DEVICE --com " + std::to_string(n) + " writes both";
    std::string problem;
    const RegFile machine = LoadRegFile(systemReg, kWinePortsKey, &problem);
    if (!problem.empty()) {
        const std::string unread = " names its device, and it cannot be read (" + problem + ")";
        r.problems.push_back(com + ": Wine makes " + link + " afresh when it starts in " + prefix +
                             ", unless " + systemReg + unread + fix);
        return;
    }
    const RegValue* pinned = machine.FindValue(kWinePortsKey, com);
    if (!pinned || pinned->type != kRegSz) {
        r.problems.push_back(com + ": Wine makes " + link + " afresh when it starts in " + prefix +
                             ", and " + systemReg + " names no device for " + com + fix);
        return;
    }
    const std::string named = Cp1252ToUtf8(pinned->data.c_str());
    if (named != target)
        r.problems.push_back(com + ": Wine will point " + link + " at " + named +
                             " when it next starts in " + prefix + " (Software\\Wine\\Ports in " +
                             systemReg + "), not at " + target + fix);
}

// The programs that hold the line or have it open, each one a problem: the run either cannot
// start or loses the instrument's replies to them. The words to add to the port's line.
std::string OtherPrograms(SetupReport& r, const std::string& com, const DeviceFacts& facts,
                          const std::string& lockDirectory) {
    const std::string& device = facts.device;
    bool held = false;
    std::vector<int> named;
    for (const LockInfo& lock : FindLocks(facts.chain, lockDirectory)) {
        if (!LockStands(lock) ||
            (lock.pid != 0 && std::find(named.begin(), named.end(), lock.pid) != named.end()))
            continue;
        held = true;
        if (lock.pid == 0) {
            // As the claim sees it: a lock it cannot read is not its to remove.
            const std::string what =
                lock.problem.empty() ? lock.file : lock.file + " (" + lock.problem + ")";
            r.problems.push_back(com + ": " + device + " is locked by " + what +
                                 ", which names no process, and Vantrel refuses the line while "
                                 "it is there: if no program uses the line, remove it");
            continue;
        }
        named.push_back(lock.pid);
        r.problems.push_back(com + ": " + device + " is held by " +
                             ProcessText(lock.process, lock.pid) + " (lock file " + lock.file +
                             "); close that program first");
    }
    std::vector<DeviceUser> users = DeviceUsers(device);
    // Vantrel's guard shares its descriptor and ends with it: it is part of the Vantrel that
    // started it, not another program. (Any other child may outlive its parent: it is named.)
    std::vector<int> programs = named;
    for (const DeviceUser& user : users)
        programs.push_back(user.pid);
    std::erase_if(users, [&](const DeviceUser& user) {
        return user.process == LineClaim::kGuardName && user.parent != 0 &&
               std::find(programs.begin(), programs.end(), user.parent) != programs.end();
    });
    for (const DeviceUser& user : users)
        if (user.flock && std::find(named.begin(), named.end(), user.pid) == named.end()) {
            held = true;
            named.push_back(user.pid);
            r.problems.push_back(com + ": " + device + " is held by " +
                                 ProcessText(user.process, user.pid) +
                                 " (flock); Vantrel refuses the line while it runs: close that "
                                 "program first");
        }
    bool open = false;
    for (const DeviceUser& user : users)
        if (std::find(named.begin(), named.end(), user.pid) == named.end()) {
            open = true;
            r.problems.push_back(com + ": " + device + " is open in " +
                                 ProcessText(user.process, user.pid) +
                                 "; such a program takes the instrument's replies, and the run "
                                 "would end in the watchdog: close it before a run");
        }
    return held ? ", held by another program" : open ? ", open in another program" : "";
}

} // namespace

std::string OneLine(std::string text) {
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
        text.replace(at, 1, "; ");
        at += 2;
        // A box's new line starts a sentence; within one line it goes on, save for a name such
        // as "COM1" or "RFC".
        if (at + 1 < text.size() && std::isupper(static_cast<unsigned char>(text[at])) &&
            std::islower(static_cast<unsigned char>(text[at + 1])))
            text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    }
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

namespace {

// COM n as a network serial server: whether it answers now, as the program would connect.
bool NetworkPort(SetupReport& r, const std::string& text, int n) {
    const std::string com = "COM" + std::to_string(n);
    std::optional<NetPortUrl> url;
    try {
        url = StoredNetPort(n);
    } catch (const Exception& e) {
        r.lines.push_back("ADCP COM Port: " + Quote(text) + ", " + com +
                          " names a network server that cannot be read");
        r.problems.push_back(OneLine(e.Message()));
        return true;
    }
    if (!url)
        return false;
    TRegistry reg;
    int baud = 9600;
    std::string softBreak;
    if (reg.OpenKeyReadOnly(std::string("\\") + kSettingsKey)) {
        try {
            baud = StrToInt(reg.ReadString("ADCP Baud Rate"));
        } catch (const Exception&) {
        }
        try {
            softBreak = reg.ReadString("Use Software Break");
        } catch (const Exception&) {
        }
    }
    std::string line = "ADCP COM Port: " + Quote(text) + ", " + com + " is " + url->Text() + " (" +
                       NetPortValueName(n) + ")";
    try {
        const std::unique_ptr<NetLine> probe =
            NetLine::Connect(com, *url, baud, NetLine::kConnectLimit);
        if (url->kind == NetPortUrl::Kind::Rfc2217)
            line += ", answers now: RFC 2217 agreed, " +
                    std::to_string(*probe->Telnet()->RateAnswered()) + " baud acknowledged";
        else
            line += ", answers now: TCP connection made (raw stream, no line settings)";
    } catch (const Exception& e) {
        line += ", does not answer now";
        r.problems.push_back(OneLine(e.Message()));
    }
    if (url->kind == NetPortUrl::Kind::Socket && softBreak == "0")
        r.problems.push_back(com + " is a raw TCP port (" + url->Text() +
                             "), which cannot carry the hardware break: wake the instrument with "
                             "text, vantrel-setup --break software");
    r.lines.push_back(line);
    return true;
}

// Who the report speaks of: this account, or the prefix's owner whose identity it was made with.
std::string Who(const std::optional<Account>& owner) {
    return owner ? OwnerText(*owner) : std::string("this account");
}

void ComPort(SetupReport& r, const Setting& setting, bool hardwareBreak,
             const std::string& lockDirectory, const std::optional<Account>& owner) {
    if (!setting.text) {
        r.lines.push_back("ADCP COM Port: unreadable");
        r.problems.push_back(setting.error + "; write it again with " + kFixPort);
        return;
    }
    const std::string& text = *setting.text;
    const std::string number = text.size() > 3 ? text.substr(3) : std::string();
    int n = 0;
    try {
        n = StrToInt(number);
    } catch (const EConvertError& e) {
        r.lines.push_back("ADCP COM Port: " + Quote(text) + ", not a port number");
        r.problems.push_back("ADCP COM Port " + Quote(text) + ": " + e.Message() +
                             "; write it again with " + kFixPort + " --com N");
        return;
    }
    const std::string com = "COM" + std::to_string(n);
    if (n < 1 || n > 255) {
        r.lines.push_back("ADCP COM Port: " + Quote(text) + ", port " + std::to_string(n));
        r.problems.push_back("ADCP COM Port " + Quote(text) +
                             ": ports are numbered 1 to 255; write it again with " + kFixPort +
                             " --com N");
        return;
    }
    if (NetworkPort(r, text, n))
        return;
    const DeviceFacts facts = InspectDevice(ComDevicePath(n));
    std::string line =
        "ADCP COM Port: " + Quote(text) + ", " + com + " is " + ChainText(facts.chain);
    if (!facts.exists) {
        line += ", which does not exist";
        r.problems.push_back(com + ": " + facts.device +
                             " does not exist; plug the instrument's adapter in, or link " + com +
                             " to its device with " + kFixPort + " --com " + std::to_string(n) +
                             " (vantrel-setup --list shows the serial ports)");
    } else if (!facts.isCharDevice || !facts.notALine.empty()) {
        line += ", which is not a serial device";
        r.problems.push_back(com + ": " + facts.device + " is " +
                             (facts.isCharDevice ? facts.notALine : "not a character device") +
                             "; link " + com + " to a serial device such as /dev/ttyUSB0 with " +
                             kFixPort + " --com " + std::to_string(n));
    } else if (!facts.mayOpen) {
        line += ", present, not openable by " + Who(owner);
        const std::string fix = PermissionFix(facts);
        r.problems.push_back(
            com + ": " + Who(owner) + " may not open " + facts.device + " (group " + facts.group +
            "): " + (fix.empty() ? "ask the administrator for access to it" : fix));
        line += OtherPrograms(r, com, facts, lockDirectory);
    } else {
        line += ", present, openable by " + Who(owner);
        line += OtherPrograms(r, com, facts, lockDirectory);
    }
    if (facts.exists && facts.pseudoTerminal && hardwareBreak)
        r.problems.push_back(com + ": " + facts.device +
                             " is a pseudo-terminal, which cannot carry the hardware break: wake "
                             "the instrument with text, vantrel-setup --break software");
    r.lines.push_back(line);
    WinePort(r, n);
}

void NoPort(SetupReport& r) {
    r.lines.push_back("ADCP COM Port: missing");
    r.problems.push_back(TRegistry::StoreName() +
                         " holds no \"ADCP COM Port\", so Vantrel will ask for WinRiver and "
                         "close; write it with " +
                         kFixPort);
}

void Baud(SetupReport& r, const Setting& setting) {
    if (!setting.text) {
        r.lines.push_back("ADCP Baud Rate: unreadable");
        r.problems.push_back(setting.error + "; write it again with " + kFixSetting +
                             " --baud RATE");
        return;
    }
    if (setting.text->empty()) {
        const std::string state = setting.exists ? "empty" : "missing";
        r.lines.push_back("ADCP Baud Rate: " + state);
        r.problems.push_back("ADCP Baud Rate is " + state +
                             ", and Vantrel stops at start-up on it; write it with " + kFixSetting +
                             " --baud RATE");
        return;
    }
    try {
        const int baud = StrToInt(*setting.text);
        // Vantrel tries any rate the adapter takes; one outside the usual table is more often a
        // slip of the finger than the instrument's.
        r.lines.push_back("ADCP Baud Rate: " + Quote(setting) + ", " + std::to_string(baud) +
                          " baud" +
                          (baud > 0 && !IsUsualRate(baud)
                               ? ", not one of the usual rates: check that the instrument uses it"
                               : ""));
        if (baud <= 0)
            r.problems.push_back("ADCP Baud Rate " + Quote(*setting.text) +
                                 " is no rate; write it again with " + kFixSetting +
                                 " --baud RATE");
    } catch (const EConvertError& e) {
        r.lines.push_back("ADCP Baud Rate: " + Quote(setting) + ", not a number");
        r.problems.push_back("ADCP Baud Rate " + Quote(setting) + ": " + e.Message() +
                             "; write it with " + kFixSetting + " --baud RATE");
    }
}

void Break(SetupReport& r, const Setting& setting) {
    if (!setting.text) {
        r.lines.push_back("Use Software Break: unreadable");
        r.problems.push_back(setting.error + "; write it again with " + kFixSetting +
                             " --break hardware|software");
        return;
    }
    r.lines.push_back("Use Software Break: " + Quote(setting) +
                      (*setting.text == "0" ? ", wakes the instrument with a break signal"
                                            : ", wakes the instrument with the text \"=====\""));
}

void Prefix(SetupReport& r, const Setting& setting) {
    r.lines.push_back(
        "Current Filename Prefix: " + (setting.text ? Quote(setting) : std::string("unreadable")) +
        ", kept for the host software; Vantrel does not use it");
    if (!setting.text)
        r.problems.push_back(setting.error + "; Vantrel stops at start-up on it");
}

void Output(SetupReport& r, const Setting& setting, const std::optional<Account>& owner) {
    if (!setting.text) {
        r.lines.push_back("Current Output Directory: unreadable");
        r.problems.push_back(setting.error + "; write it again with " + kFixSetting +
                             " --output DIR");
        return;
    }
    std::string dir = *setting.text;
    if (dir.empty()) {
        r.lines.push_back("Current Output Directory: " + Quote(setting));
        r.problems.push_back("Current Output Directory is missing, so captures would go to the "
                             "root of the current drive; set it with " +
                             std::string(kFixSetting) + " --output DIR");
        return;
    }
    // The program adds the closing backslash before it looks for the folder.
    if (!dir.ends_with('\\'))
        dir += '\\';
    std::string host = HostPath(dir);
    const bool exists = DirectoryExists(dir);
    std::error_code ec;
    if (const auto real = std::filesystem::canonical(host, ec); !ec && exists)
        host = real.string();
    std::string line = "Current Output Directory: " + Quote(*setting.text) + ", " + host;
    if (!exists) {
        line += ", which does not exist";
        r.problems.push_back("Current Output Directory " + Quote(*setting.text) + ": " + host +
                             " does not exist, and the run would stop at the capture start; "
                             "create it, or set another with " +
                             std::string(kFixSetting) + " --output DIR");
        r.lines.push_back(line);
        return;
    }
    const std::string who = Who(owner);
    if (::access(host.c_str(), W_OK | X_OK) != 0) {
        line += ", present, not writable by " + who;
        r.problems.push_back("Current Output Directory " + Quote(*setting.text) + ": " + who +
                             " may not write in " + host + "; set another with " +
                             std::string(kFixSetting) + " --output DIR");
    } else {
        line += owner ? ", present and writable by " + who : ", present and writable";
    }
    r.lines.push_back(line);
}

} // namespace

std::string VisibleText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const auto [c, length] = DecodeUtf8At(text, at);
        if (length == 0) { // no valid UTF-8 here: the byte itself, in hex
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
            ++at;
            continue;
        }
        if (c == 0x1b)
            out += "\\e";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (IsControlChar(c)) { // C1, and the bidirectional controls
            out += "\\u";
            for (const int shift : {12, 8, 4, 0})
                out += kHex[(c >> shift) & 0xf];
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

namespace {

// The report's lines when the prefix keeps none of the settings: why, and how to write them.
void NoSettings(SetupReport& r) {
    const std::string store = TRegistry::StoreName();
    const std::string write =
        "write the settings with " + std::string(kFixPort) + " --baud RATE --output DIR";
    struct stat st {};
    if (::lstat(store.c_str(), &st) != 0 && errno == ENOENT) {
        // A fresh account: nothing is wrong but that nothing was written yet.
        r.lines.push_back("Settings: none; " + store + " does not exist");
        r.problems.push_back(store +
                             " does not exist: no settings were written in this prefix yet "
                             "(vantrel-setup writes them, as does WinRiver when it runs in "
                             "it), so Vantrel would ask for WinRiver and close; " +
                             write);
        return;
    }
    if (const std::string problem = TRegistry::StoreProblem(); !problem.empty()) {
        r.lines.push_back("Settings: " + store + " cannot be read (" + problem + ")");
        r.problems.push_back(store + " cannot be read (" + problem +
                             "), so Vantrel would ask for WinRiver and close; " + write);
        return;
    }
    r.lines.push_back("Settings: none in " + store);
    r.problems.push_back(store +
                         " holds no \"ADCP COM Port\", so Vantrel will ask for "
                         "WinRiver and close; " +
                         write);
}

// The report of the prefix that WINEPREFIX names (a folder, or none yet: ResolvePrefix), made as
// this process is: as `owner` where given (a child with its identity), and then said of it.
SetupReport Inspect(const std::string& lockDirectory, const std::optional<Account>& owner) {
    SetupReport r;
    r.lines.push_back("Prefix: " + WinePrefix());
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(std::string("\\") + kSettingsKey)) {
        NoSettings(r);
        return r;
    }
    // Read in the program's order; every value is looked at, also after a bad one.
    const Setting port = Read(reg, "ADCP COM Port");
    const Setting baud = Read(reg, "ADCP Baud Rate");
    const Setting softBreak = Read(reg, "Use Software Break");
    const Setting filePrefix = Read(reg, "Current Filename Prefix");
    const Setting output = Read(reg, "Current Output Directory");
    reg.CloseKey();
    if (!port.exists && !baud.exists && !softBreak.exists && !filePrefix.exists && !output.exists) {
        NoSettings(r);
        return r;
    }
    // Settings stored without the port (--baud, --output given alone) are told all the same:
    // the program reads them once the port is written.
    if (port.exists)
        ComPort(r, port, softBreak.text == "0", lockDirectory, owner);
    else
        NoPort(r);
    Baud(r, baud);
    Break(r, softBreak);
    Prefix(r, filePrefix);
    Output(r, output, owner);
    return r;
}

// Stored values, paths and process names may hold anything; a terminal must get none of it raw.
SetupReport Visible(SetupReport r) {
    for (std::string& line : r.lines)
        line = VisibleText(line);
    for (std::string& problem : r.problems)
        problem = VisibleText(problem);
    return r;
}

// The report as the child that made it hands it over: each line and problem after a letter
// saying which, ended by a NUL byte, which VisibleText never leaves in a text.
std::string Encode(const SetupReport& r) {
    std::string out;
    for (const std::string& line : r.lines)
        out += "L" + line + '\0';
    for (const std::string& problem : r.problems)
        out += "P" + problem + '\0';
    return out;
}

SetupReport Decode(const std::string& text) {
    SetupReport r;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos || end == start)
            throw SetupError("the look at the prefix as its owner gave no whole answer");
        (text[start] == 'L' ? r.lines : r.problems)
            .push_back(text.substr(start + 1, end - start - 1));
        start = end + 1;
    }
    return r;
}

// `look` as this process is, or, run as root on an account's prefix, in a child process with that
// account's identity, only its text coming back: a link the account planted in the prefix leads
// the look only where the account itself may go, and nothing of root's is read or judged.
SetupReport InspectAs(const std::optional<Account>& owner,
                      const std::function<SetupReport()>& look) {
    if (!owner)
        return Visible(look());
    return Decode(RunAs(*owner, [&] { return Encode(Visible(look())); }));
}

} // namespace

SetupReport InspectSetup() {
    return InspectSetup(DefaultLockDirectory());
}

SetupReport InspectSetup(const std::string& lockDirectory) {
    const std::optional<Account> owner = OwnerToActAs(WinePrefix());
    return InspectAs(owner, [&] {
        ResolvePrefix(WinePrefix()); // a prefix that is no folder is refused before any look in it
        return Inspect(lockDirectory, owner);
    });
}

SetupReport InspectPrefix(const std::string& prefix) {
    const std::optional<Account> owner = OwnerToActAs(prefix);
    return InspectAs(owner, [&] {
        // The program finds its prefix through WINEPREFIX; the report reads it the same way. A
        // prefix that is no folder is refused before any look in it.
        const std::string resolved = ResolvePrefix(prefix);
        ::setenv("WINEPREFIX", resolved.c_str(), 1);
        return Inspect(DefaultLockDirectory(), owner);
    });
}
