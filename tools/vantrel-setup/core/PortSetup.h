#pragma once
// Writes what `vantrel-setup --port` asks for into a prefix, all of it or nothing:
//   <prefix>/dosdevices/com<N>  a link to the device: its name under `byIdDir` when one there leads
//                               to the same device (so the link survives replugging), else the
//                               device's path as given (made absolute)
//   <prefix>/user.reg           key Software\Rd Instruments\WinRiver\Settings: "ADCP COM Port" =
//                               "COM<N>", and where given "ADCP Baud Rate", "Use Software Break"
//                               ("0" hardware, "1" software), "Current Output Directory" (the
//                               Windows path of the folder); every other byte of an existing file
//                               kept (RegFileEdit.h), its mode kept, replaced by rename
//   <prefix>/system.reg         where Wine has made one: key Software\Wine\Ports, "COM<N>" = the
//                               link's target, so that Wine keeps the link when it starts there
//                               (it makes the COM links afresh from the devices it finds, unless
//                               that key names one); every other byte kept, as for user.reg
//   missing pieces              the prefix folder, dosdevices/, drive_c/ with the link c: ->
//                               ../drive_c, the link z: -> /, and the output folder
// Without a device only the settings given are written, each other stored value kept.
// Refused, with nothing changed: a device path that is no serial line (not a terminal device, or
// one such as /dev/tty or /dev/console: DeviceAccess.h's notALine); Wine running in
// the prefix (WineServer.h); a user.reg that is a link, not a regular file, or not a registry
// file; a com<N> that is there but not a link; an output folder that no drive of the prefix names,
// or whose name Vantrel cannot hold (outside Windows-1252). Any failure while writing undoes what
// was made. Failures are SetupError, one line naming what and where.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kSettingsKey = "Software\\Rd Instruments\\WinRiver\\Settings";
inline constexpr const char* kWinePortsKey = "Software\\Wine\\Ports"; // in system.reg

struct PortSettings {
    std::string prefix; // absolute
    std::string device; // empty: the stored port and its COM link are left as they are
    int com = 1;
    std::optional<long> baud;
    std::optional<bool> softwareBreak;
    std::optional<std::string> output; // host folder
    std::string byIdDir = "/dev/serial/by-id";
    int64_t now = 0; // seconds since 1970, for a new key's time stamp
};

struct PortSetupResult {
    std::string comLink;                  // <prefix>/dosdevices/comN; empty without a device
    std::string linkTarget;               // what it points at
    std::optional<std::string> outputDir; // the Windows path written
};

PortSetupResult WritePortSettings(const PortSettings& settings);

// The name under `byIdDir` that leads to the same device as `device`, or nullopt.
std::optional<std::string> StableDeviceName(const std::string& device, const std::string& byIdDir);
