/*
 * Runs StrToInt over one table of texts, each with its expected value or nullopt for a refusal.
 * The test takes the value branch or the exception branch per row, so a new form needs only a new
 * row.
 */
#include "Exceptions.h"
#include "IntConv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {
struct Case {
    const char* name;
    const char* text;
    std::optional<int32_t> value; // nullopt: not a valid integer
};

// The sign applies to the hex magnitude, not to a bit pattern: $80000000 is 2147483648, one above
// INT32_MAX, so it is refused alone but gives INT32_MIN after a minus.
const Case kCases[] = {
    {"plain decimal", "3", 3},
    {"leading space", " 7", 7},
    {"several leading spaces", "   42", 42},
    {"plus sign", "+12", 12},
    {"minus sign", "-5", -5},
    {"leading zeros", "007", 7},
    {"dollar hex", "$1F", 31},
    {"zero-x hex lower case", "0x1f", 31},
    {"zero-X hex", "0X1F", 31},
    {"x hex", "x10", 16},
    {"X hex", "X10", 16},
    {"sign before dollar hex", "-$1F", -31},
    {"sign before 0x hex", "+0x10", 16},
    {"space then sign then hex", " -x1", -1},
    {"largest int32", "2147483647", INT32_MAX},
    {"smallest int32", "-2147483648", INT32_MIN},
    {"largest int32 in hex", "$7FFFFFFF", INT32_MAX},
    {"smallest int32 in hex", "-$80000000", INT32_MIN},
    {"hex with many leading zeros", "$000000000001", 1},
    {"just above int32", "2147483648", std::nullopt},
    {"just below int32", "-2147483649", std::nullopt},
    {"hex above int32 does not wrap", "$80000000", std::nullopt},
    {"hex all ones does not wrap", "$FFFFFFFF", std::nullopt},
    {"far too long", "99999999999999999999", std::nullopt},
    {"empty", "", std::nullopt},
    {"only a space", " ", std::nullopt},
    {"trailing space", "12 ", std::nullopt},
    {"tab is not a leading space", "\t1", std::nullopt},
    {"letter after digits", "1a", std::nullopt},
    {"0x without digits", "0x", std::nullopt},
    {"dollar without digits", "$", std::nullopt},
    {"sign without digits", "-", std::nullopt},
    {"double minus", "--1", std::nullopt},
    {"plus then minus", "+-1", std::nullopt},
    {"space after sign", "- 1", std::nullopt},
    {"hex digit in decimal", "1F", std::nullopt},
    {"non-hex after dollar", "$1G", std::nullopt},
    {"decimal point", "1.0", std::nullopt},
    {"prefix with sign inside", "$-1", std::nullopt},
};
} // namespace

// The row's name goes into the trace, since texts such as " " or "" say little in a failure
// message.
TEST(StrToInt, ConvertsOrRejectsEachForm) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
            continue;
        }
        try {
            StrToInt(c.text);
            // Reached only when the call returns; the failure is recorded without a throw, so the
            // handler below does not see it.
            ADD_FAILURE() << "no error for '" << c.text << "'";
        } catch (const EConvertError& e) {
            // The message quotes the text as it was given, spaces and sign included.
            EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
        }
    }
}
