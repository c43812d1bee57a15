/*
 * Turns raw bytes into one line of printable text and puts the time since the start in front of
 * it.
 */
#include "Transcript.h"

#include <array>

std::string EscapeBytes(std::string_view bytes) {
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    for (char c : bytes) {
        // A plain char may be signed. As unsigned, byte 0xE9 gives the indexes 14 and 9 below and
        // comes out as \xE9; a negative value would index outside the table.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (u >= 0x20 && u < 0x7f) {
                out += c;
            } else {
                out += "\\x";
                out += kHex[u >> 4];
                out += kHex[u & 0x0f];
            }
        }
    }
    return out;
}

std::string TranscriptLine(std::chrono::milliseconds sinceStart, std::string_view bytes) {
    return std::to_string(sinceStart.count()) + " " + EscapeBytes(bytes) + "\n";
}
