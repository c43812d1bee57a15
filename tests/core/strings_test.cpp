/*
 * Checks small text helpers against fixed pairs of input and expected output, mostly at the edges
 * of their character ranges.
 */
#include "Strings.h"

#include <gtest/gtest.h>

TEST(Trim, RemovesControlAndSpaceAtBothEndsOnly) {
    EXPECT_EQ(Trim("  12 34\r\n"), "12 34");
    // The length keeps the leading zero byte, which would otherwise end the literal at once.
    EXPECT_EQ(Trim(std::string("\0\t x\x1f", 5)), "x");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0"); // codes above 32 stay
}

TEST(FilterS, RemovesEveryListedCharacter) {
    EXPECT_EQ(FilterS("26/12/15,10:02:03.44", "/"), "261215,10:02:03.44");
    // One character is removed per call, and the space stays because no call lists it.
    EXPECT_EQ(FilterS(FilterS(FilterS("26/12/15, 10:02:03.44", "/"), ":"), ","),
              "261215 100203.44");
}

TEST(AppendPeriod, AddsPeriodOnlyAfterCodesAboveThePeriod) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The last character's code decides. The apostrophe, exclamation mark, closing bracket and
    // dash lie below the period's 46 and get nothing; the slash is 47 and the digit 7 is 55, so
    // both get one.
    const Case cases[] = {
        {"'x' is not a valid integer value", "'x' is not a valid integer value."},
        {"Invalid data type for 'ADCP Baud Rate'", "Invalid data type for 'ADCP Baud Rate'"},
        {"Done!", "Done!"},
        {"(oops)", "(oops)"},
        {"Ends with digit 7", "Ends with digit 7."},
        {"already.", "already."},
        {"dash-", "dash-"},
        {"slash/", "slash/."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppendPeriod(c.in), c.out) << c.in;
}

TEST(SafeFileNamePart, ReplacesWhatAWindowsNameCannotHoldAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each forbidden character becomes one underscore, so the length stays the same. Dots are
    // kept, but without separators they no longer lead to another folder.
    const Case cases[] = {
        {"12345", "12345"},
        {"261215 100203.44", "261215 100203.44"},
        {"..\\..\\evil", ".._.._evil"},
        {"/etc/passwd", "_etc_passwd"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {std::string("x\ty\x01z\x1f", 6), "x_y_z_"},
        {"caf\xe9 \x7f", "caf\xe9 \x7f"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileNamePart(c.in), c.out) << c.in;
}
