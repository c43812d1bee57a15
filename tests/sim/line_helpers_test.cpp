/*
 * Checks the helpers that stand between the instrument and a serial line: pacing output to the
 * line rate, adding noise, finding breaks in raw input, escaping bytes for a transcript and
 * garbling text sent at the wrong rate. Times, seeds and rates are passed in, so every run gives
 * the same result. Pacer and InputDecoder keep state between calls: a pacer must be told through
 * Sent what was written, and a decoder must give the same result however its input is split. Noise
 * and garbling share one rule, that they do not create a false prompt.
 */
#include "InputDecoder.h"
#include "LineNoise.h"
#include "Pacer.h"
#include "RateMismatch.h"
#include "SimTestSupport.h"
#include "Transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using Us = Pacer::Us;

namespace {

// Sends `bytes` through the pacer, writing whatever it allows at each moment it names.
// Gives the moments at which each byte was written.
std::vector<Us> PaceOut(Pacer& pacer, std::size_t bytes, Us start) {
    std::vector<Us> times;
    Us now = start;
    while (times.size() < bytes) {
        now = pacer.NextSlot(now);
        // The minimum trims the last batch, so that the list ends with exactly the requested
        // number of times.
        const std::size_t n = std::min(bytes - times.size(), pacer.Allowance(now));
        // NextSlot promises a moment at which at least one byte may go. With an allowance of 0
        // this loop would make no progress.
        EXPECT_GT(n, 0u);
        times.insert(times.end(), n, now);
        // Sent is what books the line time; without it the pacer would see an idle line and allow
        // the same bytes again at once.
        pacer.Sent(n, now);
    }
    return times;
}

} // namespace

TEST(Pacer, TenBitTimesPerByte) {
    // Ten bits are a start bit, eight data bits and a stop bit. The result is cut to whole
    // microseconds: 10,000,000 / 1200 is 8333.3 and becomes 8333, and 86.8 at the highest rate
    // becomes 86.
    EXPECT_EQ(Pacer(1200).ByteTime(), Us{8333});
    EXPECT_EQ(Pacer(9600).ByteTime(), Us{1041});
    EXPECT_EQ(Pacer(115200).ByteTime(), Us{86});
}

TEST(Pacer, BytesLeaveNoFasterThanTheLineRate) {
    for (int baud : {1200, 9600, 115200}) {
        Pacer pacer(baud);
        const std::size_t n = 500;
        const auto times = PaceOut(pacer, n, 1'000'000us);
        // Byte k may not start before (k - slack) byte times after the first.
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_GE(times[k] - times.front() + Pacer::kSlack,
                      pacer.ByteTime() * static_cast<Us::rep>(k))
                << baud << " baud, byte " << k;
        // The other side of the bound: pacing must not make the line slower than its rate either.
        EXPECT_LE(times.back() - times.front(), pacer.ByteTime() * static_cast<Us::rep>(n)) << baud;
    }
}

TEST(Pacer, BusyLineAllowsNothingUntilItsSlot) {
    Pacer pacer(1200);
    const Us t0 = 5'000'000us;
    // The first call uses up all that is allowed at once, slack included. The ten bytes after it
    // then book the line about 83 ms ahead at 8333 µs each, so 1 ms later nothing may go.
    pacer.Sent(pacer.Allowance(t0), t0);
    pacer.Sent(10, t0);
    EXPECT_EQ(pacer.Allowance(t0 + 1ms), 0u);
    const Us slot = pacer.NextSlot(t0 + 1ms);
    EXPECT_GT(slot, t0 + 10 * pacer.ByteTime() - Pacer::kSlack);
    EXPECT_EQ(pacer.Allowance(slot), 1u);
}

TEST(Pacer, IdleLineDoesNotSaveUpABurst) {
    Pacer pacer(1200);
    pacer.Sent(1, 0us);
    // A minute at 1200 baud would carry about 7200 bytes. The bound allows one byte plus what fits
    // in the slack, so idle time is not credited.
    const std::size_t allowed = pacer.Allowance(60'000'000us);
    EXPECT_LE(allowed, 1u + static_cast<std::size_t>(Pacer::kSlack / pacer.ByteTime()));
}

TEST(Pacer, ZeroBaudIsUnpaced) {
    Pacer pacer(0);
    // A rate of 0 switches pacing off: a huge allowance, and no waiting even after a million bytes
    // at the same moment.
    EXPECT_GE(pacer.Allowance(0us), 1'000'000u);
    pacer.Sent(1'000'000, 0us);
    EXPECT_EQ(pacer.NextSlot(0us), 0us);
}

TEST(LineNoise, RateZeroChangesNothing) {
    LineNoise noise(0.0, 1);
    EXPECT_EQ(noise.Apply("TS = 25/03/14\r\n>"), "TS = 25/03/14\r\n>");
}

TEST(LineNoise, KeepsTheTextInOrderAndNeverAddsAPrompt) {
    const std::string text(2000, '.');
    LineNoise noise(1.0, 42);
    const std::string noisy = noise.Apply(text);
    ASSERT_EQ(noisy.size(), 2 * text.size()) << "rate 1: one noise byte after every byte";
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(noisy[2 * i], '.');
    EXPECT_EQ(Count(noisy, ">"), 0);
    EXPECT_GT(Count(noisy, "\r") + Count(noisy, "\x1b") + Count(noisy, "\xff"), 0)
        << "any other byte may come";
}

TEST(LineNoise, RateIsRoughlyKeptAndSeedRepeats) {
    const std::string text(10'000, 'a');
    LineNoise first(0.1, 5);
    LineNoise second(0.1, 5);
    const std::string a = first.Apply(text);
    EXPECT_EQ(a, second.Apply(text));
    // A rate of 0.1 on 10,000 bytes means about 1000 noise bytes. With independent draws the
    // standard deviation is 30, so the limits of 700 and 1300 leave ample room if the seed is
    // changed.
    EXPECT_GT(a.size(), text.size() + 700);
    EXPECT_LT(a.size(), text.size() + 1300);
}

TEST(InputDecoder, MarkedBreaksAndBytes) {
    using Piece = InputDecoder::Piece;
    struct Case {
        const char* name;
        std::string raw;
        std::vector<Piece> pieces;
    };
    // In marked input 0xFF opens a sequence: two zero bytes after it mean a break, a second 0xFF
    // means one real 0xFF, and a zero followed by another byte marks that byte as damaged, so it
    // is dropped. The explicit lengths are needed because a plain literal would end at its first
    // zero byte.
    const Case cases[] = {
        {"plain text", "CR1\r", {{false, "CR1\r"}}},
        {"break", std::string("\377\0\0", 3), {{true, ""}}},
        {"escaped 0xFF", "a\377\377b", {{false, "a\377b"}}},
        {"framing error dropped", std::string("a\377\0xb", 5), {{false, "ab"}}},
        {"break between text",
         std::string("==\377\0\0CR", 7),
         {{false, "=="}, {true, ""}, {false, "CR"}}},
        {"plain NUL is data", std::string("a\0b", 3), {{false, std::string("a\0b", 3)}}},
    };
    for (const auto& c : cases) {
        InputDecoder whole(InputDecoder::Kind::Marked);
        EXPECT_EQ(whole.Decode(c.raw), c.pieces) << c.name;
        // Every split into two reads gives the same breaks and the same bytes.
        for (std::size_t cut = 0; cut <= c.raw.size(); ++cut) {
            InputDecoder split(InputDecoder::Kind::Marked);
            auto pieces = split.Decode(std::string_view(c.raw).substr(0, cut));
            for (auto& p : split.Decode(std::string_view(c.raw).substr(cut))) {
                // A cut inside plain text gives two data pieces where the whole input gives one,
                // so neighbouring data is joined before comparing. Breaks are kept apart, as each
                // one counts. A cut right after 0xFF means the decoder has to hold that byte back
                // until the next read.
                if (!pieces.empty() && !p.isBreak && !pieces.back().isBreak)
                    pieces.back().data += p.data;
                else
                    pieces.push_back(p);
            }
            EXPECT_EQ(pieces, c.pieces) << c.name << ", split at " << cut;
        }
    }
}

TEST(InputDecoder, PlainLineTakesNulAsBreak) {
    InputDecoder decoder(InputDecoder::Kind::Plain);
    // Without marks each zero byte is a break of its own, so two of them give two pieces, and 0xFF
    // is ordinary data.
    const std::vector<InputDecoder::Piece> expected{
        {false, "a"}, {true, ""}, {true, ""}, {false, "\377b"}};
    EXPECT_EQ(decoder.Decode(std::string("a\0\0\377b", 5)), expected);
}

TEST(Transcript, EscapesSoThatAChunkStaysOneLine) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* escaped;
    };
    // A backslash is doubled because a typed backslash and "r" would otherwise look the same as an
    // escaped CR.
    const Case cases[] = {
        {"wake-up", "=====\r", "=====\\r"},
        {"step 10 keys", "Dc ", "Dc "},
        {"line feed and tab", "a\n\tb", "a\\n\\tb"},
        {"backslash", "a\\b", "a\\\\b"},
        {"NUL and high bytes", std::string("\0\x7f\xff", 3), "\\x00\\x7F\\xFF"},
        {"escape character", "\x1b[0m", "\\x1B[0m"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeBytes(c.bytes), c.escaped) << c.name;
    EXPECT_EQ(TranscriptLine(1234ms, "ax\r"), "1234 ax\\r\n");
}

namespace {
std::string EveryByte() {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    return all;
}
} // namespace

TEST(RateMismatch, EqualRatesAndRatesAFewPercentApartKeepEveryByte) {
    const std::string all = EveryByte();
    EXPECT_EQ(HeardAtRate(all, 9600, 9600), all);
    // The rates differ by about 2 percent. Over the nine and a half bits up to the middle of the
    // stop bit that adds up to a fifth of a bit, too little to sample a neighbouring bit.
    EXPECT_EQ(HeardAtRate(all, 9600, 9800), all);
    EXPECT_EQ(HeardAtRate(all, 115200, 113000), all);
    // Equal rates leave the text alone, prompt included; the filter tested at the end of the next
    // but one test applies only when the rates differ.
    EXPECT_EQ(MismatchedLine("\r\n>", 9600, 9600), "\r\n>");
}

TEST(RateMismatch, ABitSampledAtTwiceItsRateIsHeardTwice) {
    // Start bit and bit 0 heard as the low start and bit 0; each later sent bit fills two.
    EXPECT_EQ(HeardAtRate("\xff", 9600, 19200), "\xfe");
    // All low but the stop bit, which the receiver samples while the sent bit 4 is still low.
    EXPECT_EQ(HeardAtRate(std::string(1, '\0'), 9600, 19200), std::string(1, '\0'));
}

TEST(RateMismatch, ATextAtAnotherRateIsGarbageAndNeverAPrompt) {
    const std::string banner = "\r\nRDI ADCP, Version 51.40\r\nBREAK received\r\n>";
    for (const auto& [sent, heard] : {std::pair{9600, 115200}, std::pair{115200, 9600},
                                      std::pair{9600, 19200}, std::pair{19200, 9600}}) {
        const std::string garbled = MismatchedLine(banner, sent, heard);
        EXPECT_FALSE(garbled.empty()) << sent << " heard at " << heard;
        EXPECT_EQ(garbled.find('>'), std::string::npos) << sent << " heard at " << heard;
        EXPECT_EQ(garbled.find("BREAK"), std::string::npos) << sent << " heard at " << heard;
    }
    // A slow sender is heard as more bytes than were sent, a fast one as fewer.
    EXPECT_GT(HeardAtRate(banner, 9600, 115200).size(), banner.size());
    // At a twelfth of the sender's rate, the receiver spends the time of about twelve sent bytes
    // on each one it hears.
    EXPECT_LT(HeardAtRate(banner, 115200, 9600).size(), banner.size());
    // Rates this close would be heard correctly, so the empty result comes from MismatchedLine
    // removing each ">" and not from garbling.
    EXPECT_EQ(MismatchedLine(std::string(64, '>'), 9600, 9650), "");
}
