#pragma once
// The network port stored for a COM port, where NetPort.h says the prefix keeps it.
//   StoredNetPort(n)   the URL stored for COM n, if any; a stored text that is not a port URL
//                      raises EAPDException naming the port, the value and the fix

#include "NetPort.h"

#include <optional>

std::optional<NetPortUrl> StoredNetPort(int comNumber);
