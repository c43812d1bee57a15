/*
 * Maps the host helpers directly onto the POSIX calls.
 */
#include "TestHost.h"

#include <cstdlib>
#include <stdexcept>

const bool kHostIsWindows = false;

std::filesystem::path MakeTempDir(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp writes its chosen characters over the X's in `pattern`, which then holds the new
    // folder's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern);
    return pattern;
}

void SetEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void UnsetEnv(const char* name) {
    ::unsetenv(name);
}
