#pragma once
// Read access to the current user's settings store, with the rules the settings reader relies on.
// POSIX: <prefix>/user.reg (see HostPaths.h, RegFile.h), read when a key is opened, keeping
// only that key.
// Windows: the registry itself.
// Keys are opened read-only and never created; the program only reads, so a store that the
// user may not write is no error. A path with a leading "\" starts at the root, any other
// is relative to the open key (or the root when none is open). A failed open keeps the open key.
// ReadString:
//   missing value, no open key, or data of size 0   -> ""  (whatever the type)
//   REG_SZ, REG_EXPAND_SZ                           -> text up to the first NUL, %VAR% kept
//                                                      literal
//   any other type with data                        -> ERegistryException
//                                                      "Invalid data type for '<name>'"
//   data unreadable after its size was read         -> ERegistryException
//                                                      "Failed to get data for '<name>'"
// Names of keys and values match without regard to letter case.

#include <memory>
#include <string>

enum class RegRoot { CurrentUser };

class TRegistry {
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RegRoot RootKey = RegRoot::CurrentUser;

    // The store, for messages: "<prefix>/user.reg" (POSIX) or "HKEY_CURRENT_USER" (Windows);
    // and why it holds no keys at all ("" when it can be read: then a key may still be missing).
    static std::string StoreName();
    static std::string StoreProblem();

    bool OpenKeyReadOnly(const std::string& key);
    bool ValueExists(const std::string& name) const;
    std::string ReadString(const std::string& name) const;
    void CloseKey();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
