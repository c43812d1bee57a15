#pragma once
// Writes what `vantrel-setup --port` asks for into a prefix, all of it or nothing:
//   <prefix>/dosdevices/com<N>  a link to the device: its name under `byIdDir` when one there leads
//                               to the same device (so the link survives replugging), else the
//                               device's path as given (made absolute)
//   <prefix>/user.reg           key Software\Rd Instruments\WinRiver\Settings: "ADCP COM Port" =
//                               "COM<N>", and where given "ADCP Baud Rate", "Use Software Break"
//                               ("0" hardware, "1" software), "Current Output Directory" (the
//                               Windows path of the folder); every other byte of an existing file
//                               kept (RegFileEdit.h), its mode kept, replaced by rename; the file
//                               is read through and copied, never held (one larger than any
//                               Wine registry file, kRegFileLimit, is refused)
//   <prefix>/system.reg         where Wine has made one: key Software\Wine\Ports, "COM<N>" = the
//                               link's target, so that Wine keeps the link when it starts there
//                               (it makes the COM links afresh from the devices it finds, unless
//                               that key names one); every other byte kept, as for user.reg
//   missing pieces              the prefix folder, dosdevices/, drive_c/ with the link c: ->
//                               ../drive_c, the link z: -> /, and the output folder
//                               and with `netUrl`, "Vantrel Network Port COM<N>" = the URL (a
//                               network serial server, NetPort.h; "ADCP COM Port" = "COM<N>" and
//                               no link then) or "" (the device again)
// Without a device only the settings given are written, each other stored value kept.
// Runs on one prefix take turns (PrefixLock.h): each reads, changes and replaces the files and
// links under the lock, after clearing what a killed run left. Run as root on an account's
// prefix, everything after the device's check (the prefix's path, Wine's server, the lock, every
// file and folder, the output folder) is done in a child process that has taken the prefix's
// owner's identity for good (PrefixOwner.h): a link the owner planted leads only where the owner
// could go, and what is made is the owner's (a file of root's there is replaced by the owner's).
// Paths are taken as the kernel takes them (ResolvePath): "DIR/link/../ADCP" is ADCP beside the
// link's target, not DIR/ADCP.
// Refused, with nothing changed: a prefix that is no folder (ResolvePrefix); a device path that
// is no serial line (not a terminal device, or
// one such as /dev/tty or /dev/console: DeviceAccess.h's notALine); Wine running in
// the prefix (WineServer.h); a user.reg that is a link, not a regular file, or not a registry
// file; a com<N> that is there but not a link; a lock name (.vantrel-setup.lock) that is a link or
// not a regular file; an output folder that no drive of the prefix names, or whose name Vantrel
// cannot hold (outside Windows-1252); run as root, a folder the prefix's owner may not write in;
// a registry file larger than kRegFileLimit (RegFileLoad.h) or whose length changes while it is
// copied. Any failure while writing undoes what
// was made. Failures are SetupError, one line naming what and where.

#include "SetupError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kSettingsKey = "Software\\Rd Instruments\\WinRiver\\Settings";
inline constexpr const char* kWinePortsKey = "Software\\Wine\\Ports"; // in system.reg

struct PortSettings {
    std::string prefix; // absolute
    std::string device; // empty: the stored port and its COM link are left as they are
    // COM N's network URL: a URL (then no device), or "" to clear a stored one. Without one, a
    // device given for a port stored as a URL makes it the device again (the URL cleared).
    std::optional<std::string> netUrl;
    int com = 1;
    std::optional<long> baud;
    std::optional<bool> softwareBreak;
    std::optional<std::string> output; // host folder
    std::string byIdDir = "/dev/serial/by-id";
    int64_t now = 0;               // seconds since 1970, for a new key's time stamp
    std::function<void()> waiting; // called when another run holds the prefix, before waiting
};

struct PortSetupResult {
    std::string prefix;                   // the prefix written, links and ".." resolved
    std::string comLink;                  // <prefix>/dosdevices/comN; empty without a device
    std::string linkTarget;               // what it points at
    std::optional<std::string> outputDir; // the Windows path written
    std::vector<std::string> leftovers;   // what an earlier run left that is not the owner's
};

PortSetupResult WritePortSettings(const PortSettings& settings);

// The absolute path that `path` names, links and ".." taken as the kernel takes them, as
// `realpath -m` gives it: every link on the way replaced by its target, "." and ".." removed after
// that; a part that does not exist (and what follows it) kept as written, where ".." takes it away
// again as `mkdir -p` would. Relative paths start at the working folder.
//   "/d/link/../x" with /d/link -> /d/deep/inner   -> "/d/deep/x"
//   "/d/new/../x"  with /d/new missing             -> "/d/x"
std::string ResolvePath(const std::string& path);

// The prefix's path as ResolvePath gives it, before anything is looked at in it; a SetupError when
// it, or a name on its way, is there and is no folder (a file given as --prefix):
//   "the prefix /tmp/f is not a folder; name a folder with --prefix DIR or WINEPREFIX"
//   "the prefix /tmp/f/p: /tmp/f is not a folder; ..."
// A prefix that does not exist yet, or that this account may not look into, passes.
std::string ResolvePrefix(const std::string& prefix);

// The name under `byIdDir` that leads to the same device as `device`, or nullopt.
std::optional<std::string> StableDeviceName(const std::string& device, const std::string& byIdDir);
