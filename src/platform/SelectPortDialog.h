#pragma once
// The "Select Port" dialog shown when a port is opened with number 0.
// Each entry reads "COM<n>" first, then the device and the adapter where known.
// Ask() returns the chosen COM number, or 0 when the operator cancels or no port exists.

#include <vector>

namespace SelectPortDialog {
int Ask(const std::vector<int>& ports);
}
