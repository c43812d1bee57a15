/*
 * Answers registry lookups from the prefix's user.reg, which is parsed anew each time a key is
 * opened. OpenKeyReadOnly stores the parsed file and the key's path as a pair, and ValueExists and
 * ReadString search that pair, finding nothing until a key is open. StoreProblem opens the file on
 * its own to check the header and leaves the open key alone.
 */
#include "Registry.h"

#include "Exceptions.h"
#include "HostPaths.h"
#include "RegFile.h"
#include "RegFileLoad.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>

struct TRegistry::Impl {
    // Set whenever currentKey is: the lookups dereference it after testing currentKey alone.
    std::optional<RegFile> file;
    std::optional<std::string> currentKey;
};

TRegistry::TRegistry() : m_impl(std::make_unique<Impl>()) {}
TRegistry::~TRegistry() = default;

std::string TRegistry::StoreName() {
    return WinePrefix() + "/user.reg";
}

std::string TRegistry::StoreProblem() {
    // Opened as the settings are read: checked on its descriptor, never waited on.
    std::string problem;
    std::FILE* file = OpenRegFile(StoreName(), &problem);
    if (!file)
        return problem;
    // Room for 31 characters and the NUL, enough for the 23 that are compared.
    char line[32] = {};
    const bool header = std::fgets(line, sizeof line, file) &&
                        std::strncmp(line, "WINE REGISTRY Version 2", 23) == 0;
    std::fclose(file);
    return header ? "" : "no \"WINE REGISTRY Version 2\" header";
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    std::string path;
    // With "Software\Wine" open, "Fonts" leads to "Software\Wine\Fonts", but "\Fonts" to "Fonts".
    if (key.starts_with('\\'))
        path = key.substr(1);
    else if (m_impl->currentKey)
        path = *m_impl->currentKey + "\\" + key;
    else
        path = key;
    // Only the key asked for is kept, however large the file.
    RegFile file = LoadRegFile(WinePrefix() + "/user.reg", path);
    if (!file.KeyExists(path))
        return false;
    // File and path must change together, because the file was loaded for this one key.
    m_impl->file = std::move(file);
    m_impl->currentKey = path;
    return true;
}

bool TRegistry::ValueExists(const std::string& name) const {
    return m_impl->currentKey && m_impl->file->FindValue(*m_impl->currentKey, name);
}

std::string TRegistry::ReadString(const std::string& name) const {
    const RegValue* value =
        m_impl->currentKey ? m_impl->file->FindValue(*m_impl->currentKey, name) : nullptr;
    if (!value || value->data.empty())
        return {};
    if (value->type != kRegSz && value->type != kRegExpandSz)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return std::string(value->data.c_str());
}

void TRegistry::CloseKey() {
    // The parsed file stays in memory, but no lookup reaches it without a current key.
    m_impl->currentKey.reset();
}
