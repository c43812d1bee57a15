/*
 * Looks a serial port up in the system's device names and fills the facts from that single answer,
 * while the questions about links, locks, processes and adapters get the path itself or an empty
 * result.
 */
#include "DeviceAccess.h"

#include <windows.h>

// Windows names a port \\.\COMn with no links and no lock files; the system itself refuses a
// second holder.

std::vector<std::string> LinkChain(const std::string& path) {
    return {path};
}

DeviceFacts InspectDevice(const std::string& path) {
    DeviceFacts facts;
    facts.chain = {path};
    facts.device = path;
    std::string name = path;
    // The lookup takes the bare name, so "\\.\COM12" becomes "COM12"; a path without the prefix
    // goes in unchanged.
    if (name.rfind("\\\\.\\", 0) == 0)
        name.erase(0, 4);
    char target[512];
    // Nothing is opened, so a port that another program holds still counts as existing.
    facts.exists = QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
    facts.isCharDevice = facts.exists;
    facts.mayOpen = facts.exists;
    return facts;
}

std::vector<std::string> LockFileNames(const std::vector<std::string>&) {
    return {};
}

std::vector<LockInfo> FindLocks(const std::vector<std::string>&, const std::string&) {
    return {};
}

std::string ProcessName(int) {
    return {};
}

std::vector<DeviceUser> DeviceUsers(const std::string&) {
    return {};
}

AdapterFacts DescribeAdapter(const std::string&) {
    return {};
}

std::string DefaultLockDirectory() {
    return {};
}

std::vector<DeviceUser> OtherDeviceUsers(const std::string&) {
    return {};
}
