// Windows only: TRegistry against the registry itself. The current user's root is pointed at a
// scratch key for each test, so that the user's own settings are never read or touched.
#include "Registry.h"
#include "RegistryChecks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

// Checks string reads from the registry against values planted with raw registry calls. SetUp
// redirects HKEY_CURRENT_USER for this process to a volatile scratch key, Put writes below that
// key through m_scratch, and the Expect functions then do the reading and comparing. The handle
// and the redirection belong together: they are set up in that order and undone in reverse,
// because the scratch key can be removed by its real path only once the redirection is gone.
const wchar_t* const kSettingsPath = L"Software\\Rd Instruments\\WinRiver\\Settings";

class RegistryWinTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two test runs on one machine from sharing a scratch key.
        m_scratchPath = L"Software\\Vantrel tests\\" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_scratchPath.c_str(), 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_scratch,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, m_scratch), ERROR_SUCCESS);
    }
    void TearDown() override {
        // Must come first: while the override stands, the path given to RegDeleteTreeW below would
        // be looked up inside the scratch key, not in the user's real root.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (m_scratch) {
            RegCloseKey(m_scratch);
            RegDeleteTreeW(HKEY_CURRENT_USER, m_scratchPath.c_str());
        }
    }

    // Stores a value under `keyPath` (relative to the scratch root) exactly as given: type and
    // bytes, with no terminator added.
    void Put(const wchar_t* keyPath, const wchar_t* name, DWORD type, const std::string& bytes) {
        HKEY key = nullptr;
        // Keys below a volatile key must be volatile too; the registry refuses a permanent child
        // there.
        ASSERT_EQ(RegCreateKeyExW(m_scratch, keyPath, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void Clear() { RegDeleteTreeW(m_scratch, L"Software"); }

    std::wstring m_scratchPath;
    HKEY m_scratch = nullptr;
};

// UTF-16LE bytes of a text, as the registry stores it.
std::string Utf16(const std::wstring& text) {
    // wchar_t is two bytes on Windows, so L"AB" gives the four bytes 41 00 42 00. The length is
    // passed explicitly, which keeps embedded NULs.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

struct ReadCase {
    const char* name;
    std::optional<DWORD> type; // nullopt: no value at all
    std::string bytes;
    std::optional<std::string> text; // nullopt: the read throws "Invalid data type for 'v'"
};

// Text ends at its first NUL or at the end of the data, and empty data reads as "" whatever its
// type. Only non-empty data of a type other than REG_SZ or REG_EXPAND_SZ is an error. Characters
// come back as Windows-1252, so U+20AC becomes the byte 80. That expected text is written as two
// literals because "\xdcber" would take the b and e as further hex digits.
const ReadCase kReadCases[] = {
    {"text", REG_SZ, Utf16(L"COM3"s + L'\0'), "COM3"},
    {"text cut at NUL", REG_SZ, Utf16(L"ab\0cd\0"s), "ab"},
    {"text starting with NUL", REG_SZ, Utf16(L"\0cd\0"s), ""},
    {"text without terminator", REG_SZ, Utf16(L"AB"), "AB"},
    {"expand text kept literal", REG_EXPAND_SZ, Utf16(L"%USERPROFILE%\\Data\\"s + L'\0'),
     "%USERPROFILE%\\Data\\"},
    {"Windows-1252 text", REG_SZ, Utf16(L"caf\u00e9 \u00dcber \u20ac"s + L'\0'),
     "caf\xe9 \xdc"
     "ber \x80"},
    {"long text", REG_SZ, Utf16(std::wstring(5000, L'x') + L'\0'), std::string(5000, 'x')},
    {"empty text", REG_SZ, Utf16(L"\0"s), ""},
    {"empty data of text type", REG_SZ, "", ""},
    {"empty binary", REG_BINARY, "", ""},
    {"empty dword data", REG_DWORD, "", ""},
    {"empty multi text", REG_MULTI_SZ, "", ""},
    {"missing value", std::nullopt, "", ""},
    {"dword", REG_DWORD, "\x80\x25\x00\x00"s, std::nullopt},
    {"binary", REG_BINARY, "\x33", std::nullopt},
    {"multi text", REG_MULTI_SZ, Utf16(L"a\0\0"s), std::nullopt},
    {"type none", REG_NONE, "\x00"s, std::nullopt},
    {"other type number", 11, Utf16(L"x\0"s), std::nullopt},
};

} // namespace

TEST_F(RegistryWinTest, ReadStringRules) {
    for (const auto& c : kReadCases) {
        SCOPED_TRACE(c.name);
        Clear();
        // A neighbour value makes the key exist even in the row that stores no "v", so that row
        // tests a missing value and not a missing key.
        Put(kSettingsPath, L"other", REG_SZ, Utf16(L"x\0"s));
        if (c.type)
            Put(kSettingsPath, L"v", *c.type, c.bytes);
        ExpectSettingsValueV(c.type.has_value(), c.text, "Invalid data type for 'v'");
    }
}

TEST_F(RegistryWinTest, ErrorNamesTheValueAsAsked) {
    // The bytes are little-endian 0x2580, that is 9600: non-empty number data, which a string read
    // rejects.
    Put(kSettingsPath, L"ADCP Baud Rate", REG_DWORD, "\x80\x25\x00\x00"s);
    ExpectErrorNamesTheValueAsAsked();
}

TEST_F(RegistryWinTest, KeyAndValueNamesIgnoreLetterCase) {
    Put(kSettingsPath, L"ADCP COM Port", REG_SZ, Utf16(L"COM12\0"s));
    ExpectKeyAndValueNamesIgnoreLetterCase();
}

TEST_F(RegistryWinTest, NoOpenKeyMeansNoValues) {
    // Both values really exist, so finding nothing can't be explained by an empty registry.
    Put(kSettingsPath, L"v", REG_SZ, Utf16(L"x\0"s));
    Put(kSettingsPath, L"d", REG_DWORD, "\x01\x00\x00\x00"s);
    ExpectNoOpenKeyMeansNoValues();
}

TEST_F(RegistryWinTest, RelativePathsStartAtTheOpenKey) {
    // Two keys named B hold different texts, "ab" under A and "b" at the root, so the text read
    // tells where the path started.
    Put(L"A\\B", L"v", REG_SZ, Utf16(L"ab\0"s));
    Put(L"B", L"v", REG_SZ, Utf16(L"b\0"s));
    ExpectRelativePathsStartAtTheOpenKey();
}
