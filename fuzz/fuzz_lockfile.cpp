// ParseLockPid, the reader of UUCP lock files, against a reference written from its rules with
// a regular expression and 128-bit arithmetic: four bytes holding a zero byte are the PID in
// binary; any other text gives the leading decimal number after spaces and tabs and an optional
// "+", whatever follows it; 0 where there is none or it is no positive int. A lock written as
// this program writes its own ("%10d\n") reads back as its PID, whatever another locker appends.

#include "DeviceAccess.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

int Reference(const std::string& bytes) {
    if (bytes.size() == 4 && bytes.find('\0') != std::string::npos) {
        int32_t pid = 0;
        std::memcpy(&pid, bytes.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    static const std::regex leading("^[ \\t]*\\+?([0-9]+)");
    std::smatch m;
    if (!std::regex_search(bytes, m, leading, std::regex_constants::match_continuous))
        return 0;
    __int128 value = 0;
    for (const char c : m[1].str()) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int>(value);
}

void Check(const std::string& bytes, int expected, const char* what) {
    const int got = ParseLockPid(bytes);
    if (got != expected) {
        std::fprintf(stderr, "%s: ParseLockPid gave %d, the reference %d\n", what, got, expected);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes, Reference(bytes), "raw bytes");

    // Our own form, then the input as another locker's trailing text.
    if (size >= 4) {
        int32_t pid = 0;
        std::memcpy(&pid, data, sizeof pid);
        pid = pid == INT32_MIN ? 1 : (pid < 0 ? -pid : pid);
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", pid);
        Check(text, pid, "own form");
        const std::string tail = bytes.substr(4);
        const bool tailIsDigit = !tail.empty() && tail.front() >= '0' && tail.front() <= '9';
        const std::string withTail = std::to_string(pid) + tail;
        const bool binaryForm = withTail.size() == 4 && withTail.find('\0') != std::string::npos;
        if (pid > 0 && !tailIsDigit && !binaryForm)
            Check(withTail, pid, "number with trailing text");
    }
    return 0;
}
