#pragma once
// What TRegistry does whatever its store: Wine's user.reg (registry_test.cpp) or the Windows
// registry (registry_win_test.cpp). Each test puts the values a check names in place in its own
// store, then runs the check.

#include "Exceptions.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

inline const char* const kSettingsKey = "\\Software\\Rd Instruments\\WinRiver\\Settings";

// Value "v" of the settings key: whether it exists, and the text it reads as, or (`text` nullopt)
// the error reading it throws.
inline void ExpectSettingsValueV(bool exists, const std::optional<std::string>& text,
                                 const std::string& error) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
    EXPECT_EQ(reg.ValueExists("v"), exists);
    if (text) {
        EXPECT_EQ(reg.ReadString("v"), *text);
        return;
    }
    try {
        reg.ReadString("v");
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), error);
    }
}

// The settings key holds "ADCP Baud Rate" as a dword.
inline void ExpectErrorNamesTheValueAsAsked() {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
    try {
        reg.ReadString("adcp baud rate");
        FAIL() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'adcp baud rate'");
    }
}

// The settings key holds "ADCP COM Port" = "COM12".
inline void ExpectKeyAndValueNamesIgnoreLetterCase() {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\rd instruments\\WinRiver\\settings"));
    EXPECT_TRUE(reg.ValueExists("adcp com port"));
    EXPECT_EQ(reg.ReadString("Adcp Com Port"), "COM12");
}

// The settings key holds "v" = "x" and "d" as a dword.
inline void ExpectNoOpenKeyMeansNoValues() {
    TRegistry reg;
    EXPECT_FALSE(reg.ValueExists("v"));
    EXPECT_EQ(reg.ReadString("d"), "");
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Rd Instruments\\WinRiver\\Missing"));
    EXPECT_FALSE(reg.ValueExists("v"));
    ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
    EXPECT_TRUE(reg.ValueExists("v"));
    reg.CloseKey();
    EXPECT_FALSE(reg.ValueExists("v"));
    EXPECT_EQ(reg.ReadString("v"), "");
}

// The root holds key A\B with "v" = "ab" and key B with "v" = "b".
inline void ExpectRelativePathsStartAtTheOpenKey() {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("A"));
    EXPECT_FALSE(reg.ValueExists("v"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("B"));
    EXPECT_EQ(reg.ReadString("v"), "ab");
    EXPECT_FALSE(reg.OpenKeyReadOnly("C")) << "A\\B\\C is missing";
    EXPECT_EQ(reg.ReadString("v"), "ab") << "a failed open keeps the open key";
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\B"));
    EXPECT_EQ(reg.ReadString("v"), "b");
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKeyReadOnly("b"));
    EXPECT_EQ(reg.ReadString("v"), "b");
}
