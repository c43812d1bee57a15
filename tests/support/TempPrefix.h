#pragma once
// A throwaway Wine-style prefix for one test: a fresh temporary folder that WINEPREFIX points
// at while the object lives. The previous WINEPREFIX and HOME come back and the folder is
// removed afterwards, so the user's own prefix is never read or touched.

#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

class SavedEnv {
public:
    explicit SavedEnv(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name))
            m_value = v;
    }
    ~SavedEnv() {
        if (m_value)
            SetEnv(m_name, *m_value);
        else
            UnsetEnv(m_name);
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

class TempPrefix {
public:
    TempPrefix() : m_dir(MakeTempDir("vantrel-prefix")) { SetEnv("WINEPREFIX", m_dir.string()); }
    ~TempPrefix() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Dir() const { return m_dir; }

    void WriteFile(const std::filesystem::path& relative, const std::string& content) const {
        const auto path = m_dir / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

private:
    SavedEnv m_savedPrefix{"WINEPREFIX"};
    SavedEnv m_savedHome{"HOME"};
    std::filesystem::path m_dir;
};
