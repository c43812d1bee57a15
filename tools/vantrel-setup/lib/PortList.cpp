/*
 * Collects the machine's serial ports and turns each into a line of text. ListPorts copies what it
 * needs into PortInfo before the library's list is freed, so FormatPort works on plain strings
 * without touching a device.
 */
#include "PortList.h"

#include "DeviceAccess.h"
#include "PortSetup.h"

#include <libserialport.h>

#include <algorithm>

namespace {

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

} // namespace

std::vector<PortInfo> ListPorts(const std::string& byIdDir) {
    std::vector<PortInfo> ports;
    sp_port** list = nullptr;
    // A failed query gives an empty list, just as having no ports does.
    if (sp_list_ports(&list) != SP_OK)
        return ports;
    for (sp_port** p = list; *p; ++p) {
        PortInfo info;
        info.device = Text(sp_get_port_name(*p));
        // The same words the program's port list uses.
        const AdapterFacts adapter = DescribeAdapter(info.device);
        info.maker = adapter.maker;
        info.product = adapter.product;
        info.serial = adapter.serial;
        info.description = adapter.description;
        info.stableName = StableDeviceName(info.device, byIdDir);
        ports.push_back(std::move(info));
    }
    sp_free_port_list(list);
    // Names compare as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
    return ports;
}

std::string FormatPort(const PortInfo& port) {
    std::string line = port.stableName ? *port.stableName + " -> " + port.device : port.device;
    std::vector<std::string> facts;
    if (!port.maker.empty())
        facts.push_back(port.maker);
    if (!port.product.empty())
        facts.push_back(port.product);
    if (!port.serial.empty())
        facts.push_back("serial " + port.serial);
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
    const std::string base = port.device.substr(port.device.rfind('/') + 1);
    // The description stands in only when no other fact is known, and not if it merely repeats the
    // name, as "ttyS0" would for /dev/ttyS0.
    if (facts.empty() && !port.description.empty() && port.description != port.device &&
        port.description != base)
        facts.push_back(port.description);
    for (size_t i = 0; i < facts.size(); ++i)
        line += (i == 0 ? ": " : ", ") + facts[i];
    return line;
}
