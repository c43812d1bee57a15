#include "DeviceFacts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

std::string LockFileName(std::string_view name) {
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    // Under /dev the rest of the path names the device, its folders joined by "_" as the serial
    // tools write them (LCK..pts_3, LCK..serial_by-id_usb-X).
    constexpr std::string_view dev = "/dev/";
    if (name.substr(0, dev.size()) == dev)
        name.remove_prefix(dev.size());
    else if (name.find('/') != std::string_view::npos || name.empty())
        return {};
    std::string part(name);
    for (char& c : part)
        if (c == '/')
            c = '_';
    return "LCK.." + part;
}

std::string DeviceLockFileName(unsigned major, unsigned minor) {
    char name[40];
    std::snprintf(name, sizeof name, "LCK.%03u.%03u", major, minor);
    return name;
}

int ParseLockPid(std::string_view bytes) {
    // The older binary form: the PID as a 4-byte integer in the host's byte order. A PID's high
    // byte is zero, which no text lock holds.
    if (bytes.size() == sizeof(int32_t) && bytes.find('\0') != std::string_view::npos) {
        int32_t pid = 0;
        std::memcpy(&pid, bytes.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    // The text form, read as other lockers read it (sscanf's "%d"): what follows the number is
    // theirs (a program's name, a user, a line end).
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    if (i < bytes.size() && bytes[i] == '+')
        ++i;
    long long value = 0;
    bool digits = false;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
        value = value * 10 + (bytes[i] - '0');
        digits = true;
        if (value > 0x7fffffff)
            return 0;
        ++i;
    }
    return digits && value > 0 ? static_cast<int>(value) : 0;
}

bool LockStands(const LockInfo& lock) {
    return lock.alive || lock.pid == 0;
}

std::string AdapterDescription(const AdapterFacts& facts) {
    if (facts.product.empty())
        return {};
    if (facts.maker.empty() || facts.product.rfind(facts.maker, 0) == 0)
        return facts.product;
    return facts.maker + " " + facts.product;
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

std::string ProcessText(std::string_view name, int pid) {
    return (name.empty() ? std::string("process ") : std::string(name) + ", process ") +
           std::to_string(pid);
}

std::string UsersText(const std::vector<DeviceUser>& users) {
    std::string text;
    for (size_t k = 0; k < users.size(); ++k)
        text += (k == 0                  ? ""
                 : k + 1 == users.size() ? " and "
                                         : "; ") +
                ProcessText(users[k].process, users[k].pid);
    return text;
}
