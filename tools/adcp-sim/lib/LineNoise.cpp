/*
 * Copies the text and inserts noise bytes from one generator kept between calls, so each call
 * continues the random sequence.
 */
#include "LineNoise.h"

LineNoise::LineNoise(double rate, std::uint32_t seed) : m_rate(rate), m_random(seed) {}

std::string LineNoise::Apply(std::string_view text) {
    if (m_rate <= 0.0)
        return std::string(text);
    std::bernoulli_distribution hit(m_rate > 1.0 ? 1.0 : m_rate);
    std::uniform_int_distribution<int> value(0, 254); // 255 values: every byte but '>'
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        out += c;
        if (hit(m_random)) {
            int v = value(m_random);
            // Closes the gap at '>' (62): 61 stays 61, 62 becomes 63, 254 becomes 255.
            if (v >= '>')
                ++v;
            out += static_cast<char>(static_cast<unsigned char>(v));
        }
    }
    return out;
}
