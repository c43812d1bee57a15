#pragma once
// Turns raw bytes read from the line into data and breaks.
//   Marked (a serial device read with PARMRK set, IGNBRK/BRKINT/ISTRIP clear):
//     "\377\377" is the data byte 0xFF, "\377\0\0" a break, "\377\0" c a byte c received with a
//     framing or parity error, which is dropped.
//   Plain (a pseudo-terminal, which cannot carry a break): a NUL byte is taken as a break, as a
//     break reads on a line without marking.
// A mark split across reads is completed by the next Decode() call. Data next to each other is
// merged into one piece; pieces come out in line order.

#include <string>
#include <string_view>
#include <vector>

class InputDecoder {
public:
    enum class Kind { Marked, Plain };
    struct Piece {
        bool isBreak = false;
        std::string data;
        bool operator==(const Piece&) const = default;
    };

    explicit InputDecoder(Kind kind) : m_kind(kind) {}
    std::vector<Piece> Decode(std::string_view raw);

private:
    Kind m_kind;
    int m_markState = 0; // 0 none, 1 after \377, 2 after \377\0
};
