/*
 * Checks which network port URLs are accepted and how the rest are refused. Accepted URLs are
 * compared by the text they write back, refused ones by a fragment of the error, so the wording
 * around that fragment may change. The quick LooksLikeUrl test is checked apart from the parser.
 */
#include "NetPort.h"

#include <gtest/gtest.h>

namespace {

TEST(NetPort, ParsesTheUrlFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* written; // nullptr: refused
        // The empty default suits accepted rows, where it is not looked at.
        const char* why = "";
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:2217", "rfc2217://127.0.0.1:2217"},
        {"RFC2217://Box-3.ship.lan:4001", "rfc2217://Box-3.ship.lan:4001"},
        {"socket://[::1]:7000", "socket://[::1]:7000"},
        {"socket://[fe80::1:2]:1", "socket://[fe80::1:2]:1"},
        {"socket://localhost:65535", "socket://localhost:65535"},
        {"telnet://host:23", nullptr, "no known scheme"},
        {"rfc2217://host", nullptr, "no port"},
        {"rfc2217://host:", nullptr, "no valid port"},
        {"rfc2217://host:0", nullptr, "no valid port"},
        {"rfc2217://host:65536", nullptr, "no valid port"},
        {"rfc2217://host:22x", nullptr, "no valid port"},
        {"rfc2217://host:2217/?logging=debug", nullptr, "no valid port"},
        {"rfc2217://:2217", nullptr, "no valid host"},
        {"rfc2217://-host:2217", nullptr, "no valid host"},
        {"rfc2217://ho_st:2217", nullptr, "no valid host"},
        {"rfc2217://a..b:2217", nullptr, "no valid host"},
        {"rfc2217://::1:2217", nullptr, "without brackets"},
        {"rfc2217://[::1:2217", nullptr, "closing bracket"},
        {"rfc2217://[zz]:2217", nullptr, "no IPv6 address"},
        {"rfc2217://[::1]2217", nullptr, "no port"},
        {"rfc2217://user@host:2217", nullptr, "no valid host"},
    };
    for (const Case& c : cases) {
        const ParsedNetPortUrl parsed = ParseNetPortUrl(c.text);
        if (c.written) {
            // Stops the test here, because the next line dereferences the result.
            ASSERT_TRUE(parsed.url) << c.text << ": " << parsed.error;
            EXPECT_EQ(parsed.url->Text(), c.written);
        } else {
            EXPECT_FALSE(parsed.url) << c.text;
            EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
            // Whatever the reason, a refusal must also show the two accepted forms.
            EXPECT_NE(parsed.error.find("rfc2217://HOST:PORT or socket://HOST:PORT"),
                      std::string::npos);
        }
    }
    // Looser than parsing: a URL without a port still counts as one here, so that a later parse
    // can explain what is wrong.
    EXPECT_TRUE(LooksLikeUrl("socket://x"));
    EXPECT_FALSE(LooksLikeUrl("/dev/ttyUSB0"));
}

} // namespace
