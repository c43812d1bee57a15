#pragma once
// The serial ports of this machine for `vantrel-setup --list`, one line each:
//   <by-id name> -> <device>: <maker>, <product>, serial <number>
//   <device>: <description>                       (no stable name; what the system says of it)
// ListPorts() asks libserialport for the ports (it knows USB adapters, on-board and Bluetooth
// ports, here and on Windows) and looks each one up among the stable names in `byIdDir`.
// FormatPort() makes the line; empty facts are left out.

#include <optional>
#include <string>
#include <vector>

struct PortInfo {
    std::string device;
    std::optional<std::string> stableName;
    std::string maker;
    std::string product;
    std::string serial;
    std::string description;
};

std::vector<PortInfo> ListPorts(const std::string& byIdDir = "/dev/serial/by-id");
std::string FormatPort(const PortInfo& port);
