#pragma once
// What the tests need of the host beyond the standard library, the same on every system:
// a fresh temporary folder and changes to the environment.

#include <filesystem>
#include <string>

extern const bool kHostIsWindows;

// A new, empty folder under the system's temporary folder; its name starts with `stem`.
std::filesystem::path MakeTempDir(const std::string& stem);

void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);
