#include "DeviceAccess.h"

#include "HostPaths.h"

#include <cstdint>
#include <cstring>

std::string LockFileName(std::string_view name) {
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    // Under /dev the rest of the path names the device, its folders joined by "_" as the serial
    // tools write them (LCK..pts_3, LCK..serial_by-id_usb-X); elsewhere the last part alone.
    constexpr std::string_view dev = "/dev/";
    std::string part;
    if (name.substr(0, dev.size()) == dev) {
        part = name.substr(dev.size());
        for (char& c : part)
            if (c == '/')
                c = '_';
    } else {
        const size_t slash = name.rfind('/');
        part = name.substr(slash == std::string_view::npos ? 0 : slash + 1);
    }
    return "LCK.." + part;
}

int ParseLockPid(std::string_view bytes) {
    // The text form: optional spaces, the decimal PID, an optional line end.
    size_t i = 0;
    while (i < bytes.size() && bytes[i] == ' ')
        ++i;
    const size_t digitsStart = i;
    long long value = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && value <= 0x7fffffff) {
        value = value * 10 + (bytes[i] - '0');
        ++i;
    }
    const bool digits = i > digitsStart;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    if (digits && i == bytes.size())
        return value > 0 && value <= 0x7fffffff ? static_cast<int>(value) : 0;
    // The older binary form: the PID as a 4-byte integer in the host's byte order.
    if (bytes.size() == sizeof(int32_t)) {
        int32_t pid = 0;
        std::memcpy(&pid, bytes.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

const LockInfo* LiveLockHolder(const std::vector<LockInfo>& locks) {
    for (const LockInfo& lock : locks)
        if (lock.alive)
            return &lock;
    return nullptr;
}

std::string PortLabel(int comNumber) {
    const DeviceFacts facts = InspectDevice(ComDevicePath(comNumber));
    std::string label = "COM" + std::to_string(comNumber);
    // Windows names the port itself; there is nothing more to show.
    if (facts.device.rfind("\\\\.\\", 0) != 0)
        label += " (" + facts.device + ")";
    const std::string adapter = AdapterDescription(facts.device);
    if (!adapter.empty())
        label += " " + adapter;
    return label;
}

std::string ChainText(const std::vector<std::string>& chain, std::string_view arrow) {
    std::string text;
    for (const std::string& name : chain) {
        if (!text.empty())
            text += arrow;
        text += name;
    }
    return text;
}

std::string PermissionFix(const DeviceFacts& facts) {
    if (facts.mayOpen || facts.group.empty() || !facts.groupMayOpen)
        return {};
    if (facts.inGroup && !facts.inSessionGroup)
        return "log in again";
    if (facts.inGroup)
        return {};
    return "sudo usermod -aG " + facts.group + " $USER, then log in again";
}
