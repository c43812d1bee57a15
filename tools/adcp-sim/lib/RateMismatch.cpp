#include "RateMismatch.h"

#include <cstdint>

std::string HeardAtRate(std::string_view sent, int sentRate, int heardRate) {
    if (sentRate == heardRate || sentRate <= 0 || heardRate <= 0)
        return std::string(sent);
    // Time in units in which a sent bit lasts 2 * heardRate and a heard bit 2 * sentRate, so
    // that every moment of interest, the middle of a heard bit included, is a whole number.
    const int64_t sentBit = 2 * static_cast<int64_t>(heardRate);
    const int64_t halfHeardBit = sentRate;
    const int64_t bits = static_cast<int64_t>(sent.size()) * 10;
    auto bit = [&](int64_t i) -> int {
        if (i < 0 || i >= bits)
            return 1; // idle
        const int64_t k = i % 10;
        if (k == 0)
            return 0;
        if (k == 9)
            return 1;
        return (static_cast<unsigned char>(sent[static_cast<size_t>(i / 10)]) >> (k - 1)) & 1;
    };
    auto level = [&](int64_t t) { return bit(t / sentBit); };

    std::string heard;
    int64_t i = 0; // the first sent bit at whose start a fall may be seen
    while (true) {
        while (i < bits && !(bit(i) == 0 && bit(i - 1) == 1))
            ++i;
        if (i >= bits)
            break;
        const int64_t fall = i * sentBit;
        if (level(fall + halfHeardBit) != 0) {
            ++i;
            continue;
        }
        unsigned value = 0;
        for (int k = 0; k < 8; ++k)
            value |= static_cast<unsigned>(level(fall + (2 * k + 3) * halfHeardBit)) << k;
        const int64_t stop = fall + 19 * halfHeardBit;
        heard += level(stop) ? static_cast<char>(value) : '\0';
        i = stop / sentBit + 1;
    }
    return heard;
}

std::string MismatchedLine(std::string_view sent, int sentRate, int heardRate) {
    std::string heard = HeardAtRate(sent, sentRate, heardRate);
    if (sentRate != heardRate)
        std::erase(heard, '>');
    return heard;
}
