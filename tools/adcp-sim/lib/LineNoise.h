#pragma once
// Line noise for the fault tests: after each byte of the instrument's output, with probability
// `rate` (0 to 1), one random byte is inserted. A noise byte is never ">", so noise never adds a
// prompt; any other byte value, control characters included, may appear. The original bytes keep
// their order. The same seed gives the same noise.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

class LineNoise {
public:
    LineNoise(double rate, std::uint32_t seed);
    std::string Apply(std::string_view text);

private:
    double m_rate;
    std::mt19937 m_random;
};
