#include "DeviceAccess.h"

#include "HostPaths.h"

std::string PortLabel(int comNumber) {
    const DeviceFacts facts = InspectDevice(ComDevicePath(comNumber));
    std::string label = "COM" + std::to_string(comNumber);
    // Windows names the port itself; there is nothing more to show.
    if (facts.device.rfind("\\\\.\\", 0) != 0)
        label += " (" + facts.device + ")";
    const std::string adapter = AdapterDescription(DescribeAdapter(facts.device));
    if (!adapter.empty())
        label += " " + adapter;
    return label;
}
