#include "TestHost.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

const bool kHostIsWindows = true;

std::filesystem::path MakeTempDir(const std::string& stem) {
    const auto base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const auto dir = base / (stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
        if (CreateDirectoryW(dir.c_str(), nullptr))
            return dir;
    }
    throw std::runtime_error("cannot make a temporary folder under " + base.string());
}

// The C runtime's copy of the environment is what getenv reads; an empty value removes the name.
void SetEnv(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}

void UnsetEnv(const char* name) {
    _putenv_s(name, "");
}
