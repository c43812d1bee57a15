/*
 * Splits line bytes into data and break pieces, merging neighbouring data through AddData;
 * m_markState outlives a call so that a mark may straddle two reads.
 */
#include "InputDecoder.h"

namespace {

void AddData(std::vector<InputDecoder::Piece>& pieces, char c) {
    if (pieces.empty() || pieces.back().isBreak)
        pieces.push_back({false, {}});
    pieces.back().data += c;
}

} // namespace

std::vector<InputDecoder::Piece> InputDecoder::Decode(std::string_view raw) {
    std::vector<Piece> pieces;
    for (char c : raw) {
        if (m_kind == Kind::Plain) {
            if (c == '\0')
                pieces.push_back({true, {}});
            else
                AddData(pieces, c);
            continue;
        }
        switch (m_markState) {
        // For "A\377\0\0B" the states run 0, 1, 2, 0, giving data "A", a break and data "B".
        case 0:
            if (c == '\377')
                m_markState = 1;
            else
                AddData(pieces, c);
            break;
        case 1:
            if (c == '\0') {
                m_markState = 2;
            } else {
                AddData(pieces, '\377');
                m_markState = 0;
            }
            break;
        default:
            // Any other byte here arrived with an error and is dropped.
            if (c == '\0')
                pieces.push_back({true, {}});
            m_markState = 0;
            break;
        }
    }
    return pieces;
}
