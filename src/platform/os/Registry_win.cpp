/*
 * Serves lookups straight from the registry under HKEY_CURRENT_USER, holding one key handle at a
 * time. OpenKeyReadOnly replaces the handle, ValueExists and ReadString query it, and CloseKey,
 * which the destructor also calls, gives it back.
 */
#include "Registry.h"

#include "Exceptions.h"

#include <windows.h>

#include <vector>

struct TRegistry::Impl {
    HKEY key = nullptr;
};

TRegistry::TRegistry() : m_impl(std::make_unique<Impl>()) {}
TRegistry::~TRegistry() {
    CloseKey();
}

std::string TRegistry::StoreName() {
    return "HKEY_CURRENT_USER";
}

std::string TRegistry::StoreProblem() {
    return {};
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    const bool relative = !key.starts_with('\\');
    const std::string sub = relative ? key : key.substr(1);
    HKEY base = relative && m_impl->key ? m_impl->key : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(base, sub.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    // The old key is closed only now, since it may have been the base of the opening above, and a
    // failed opening must leave it usable.
    CloseKey();
    m_impl->key = opened;
    return true;
}

bool TRegistry::ValueExists(const std::string& name) const {
    return m_impl->key && RegQueryValueExA(m_impl->key, name.c_str(), nullptr, nullptr, nullptr,
                                           nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(const std::string& name) const {
    DWORD size = 0;
    // Without a data buffer the query only reports the size in bytes.
    if (!m_impl->key ||
        RegQueryValueExA(m_impl->key, name.c_str(), nullptr, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return {};
    std::vector<char> data(size + 1, '\0'); // the extra NUL ends a text stored without one
    DWORD type = 0;
    // `size` still excludes the extra NUL, so the data cannot overwrite it. A value that has grown
    // since the first query no longer fits, which fails here and throws.
    if (RegQueryValueExA(m_impl->key, name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        throw ERegistryException("Failed to get data for '" + name + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return std::string(data.data());
}

void TRegistry::CloseKey() {
    if (m_impl->key)
        RegCloseKey(m_impl->key);
    // Cleared so that a second call, such as the destructor's, does not close the handle twice.
    m_impl->key = nullptr;
}
