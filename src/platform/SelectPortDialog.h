#pragma once
// The "Select Port" dialog shown when a port is opened with number 0.
// Ask() returns the chosen COM number, or 0 when the operator cancels or no port exists.

#include <vector>

namespace SelectPortDialog {
int Ask(const std::vector<int>& ports);
}
