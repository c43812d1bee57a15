// reg_dump KEY NAME...: reads each named value of KEY through TRegistry, one line per name:
// "NAME=TEXT" or "NAME!ERROR", bytes outside printable ASCII as \xHH. Built for both systems, so
// that the Wine run compares the two readers on one store (registry-crosscheck.sh).
#include "Exceptions.h"
#include "Registry.h"

#include <cstdio>
#include <string>

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: reg_dump KEY NAME...\n", stderr);
        return 2;
    }
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(argv[1])) {
        std::fprintf(stderr, "reg_dump: cannot open key %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        try {
            std::printf("%s=%s\n", argv[i], Escaped(reg.ReadString(argv[i])).c_str());
        } catch (const ERegistryException& e) {
            std::printf("%s!%s\n", argv[i], Escaped(e.Message()).c_str());
        }
    }
    return 0;
}
