#pragma once
// Windows: the system's description of an error code, without a trailing line end; an
// unknown code gives "Error <code>". (POSIX code uses strerror directly.)

#include <string>

std::string SystemMessage(unsigned long code);
