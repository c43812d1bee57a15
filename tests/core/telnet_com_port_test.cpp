/*
 * Drives the Telnet codec with hand-built byte strings and compares what it hands on as data, what
 * it queues for the server and how far negotiation has come. Small helpers build both the server's
 * input and the expected output in the same wire framing. A new codec already has its opening
 * requests queued, so tests that compare later output take those away first. The central table
 * runs its inputs whole, in single bytes and in two pieces, because a network read can end in the
 * middle of a command.
 */
#include "TelnetComPort.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using T = TelnetComPort;

// Takes ints so that protocol constants and values above 127 fit in one list without casts.
// Appending byte by byte also keeps zeros, where a string literal would end.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Frames a sub-negotiation as IAC SB, option, command, value, IAC SE. A 0xFF in the value is
// doubled, or the receiver would take it for the start of a command: Sub(107, B({0xFF})) carries
// two 0xFF bytes before the closing pair.
std::string Sub(int command, const std::string& value) {
    std::string escaped;
    for (char c : value) {
        escaped += c;
        if (static_cast<unsigned char>(c) == 0xFF)
            escaped += c;
    }
    return B({T::kIac, T::kSb, T::kComPort, command}) + escaped + B({T::kIac, T::kSe});
}

// What the client sends before the server says anything.
const std::string kOpening =
    B({T::kIac, T::kWill, T::kBinary, T::kIac, T::kDo, T::kBinary, T::kIac, T::kWill,
       T::kSuppressGoAhead, T::kIac, T::kDo, T::kSuppressGoAhead, T::kIac, T::kWill, T::kComPort});

// The five requests in the order the codec must queue them, since the result is compared as one
// string. The rate goes out as four bytes, highest first: 9600 is 0x2580, so 0, 0, 0x25, 0x80.
std::string Settings(int baud) {
    return Sub(T::kSetBaudRate,
               B({(baud >> 24) & 0xFF, (baud >> 16) & 0xFF, (baud >> 8) & 0xFF, baud & 0xFF})) +
           Sub(T::kSetDataSize, B({8})) + Sub(T::kSetParity, B({1})) +
           Sub(T::kSetStopSize, B({1})) + Sub(T::kSetControl, B({1}));
}

struct Outcome {
    std::string data;     // the instrument's bytes
    std::string outgoing; // what went to the server after the opening
    T::Progress progress;
    bool operator==(const Outcome&) const = default;
};

// Lets a failed comparison print the bytes as numbers. Reading them as unsigned char makes 0xFF
// show as 255 instead of -1.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "data:";
    for (unsigned char c : o.data)
        os << ' ' << int(c);
    os << " / out:";
    for (unsigned char c : o.outgoing)
        os << ' ' << int(c);
    return os << " / progress " << int(o.progress);
}

// One codec takes the chunks in turn, so a command cut between two of them must be completed from
// state it kept. The data string is shared too: Received appends to it.
Outcome Feed(const std::vector<std::string>& chunks, int baud = 9600) {
    T codec(baud);
    // Removes the opening, so that outgoing holds replies alone.
    codec.TakeOutgoing();
    Outcome o;
    for (const std::string& chunk : chunks)
        codec.Received(chunk.data(), chunk.size(), o.data);
    o.outgoing = codec.TakeOutgoing();
    o.progress = codec.GetProgress();
    return o;
}

// The input whole, byte by byte, and cut in two at every position.
std::vector<std::vector<std::string>> Splits(const std::string& input) {
    // The first entry is the whole input; the second starts empty and is filled with one-byte
    // strings. An input of n bytes gives n + 1 splits, so the six bytes of "CR1\r\n>" give seven.
    std::vector<std::vector<std::string>> splits{{input}, {}};
    for (char c : input)
        splits[1].emplace_back(1, c);
    for (size_t cut = 1; cut < input.size(); ++cut)
        splits.push_back({input.substr(0, cut), input.substr(cut)});
    return splits;
}

TEST(TelnetComPort, OpensWithTheOptionsItWants) {
    T codec(115200);
    EXPECT_EQ(codec.TakeOutgoing(), kOpening);
    EXPECT_FALSE(codec.HasOutgoing());
    EXPECT_EQ(codec.GetProgress(), T::Progress::Negotiating);
}

struct StreamCase {
    const char* name;
    std::string server;
    Outcome expected;
};

TEST(TelnetComPort, SameResultInEverySplit) {
    const std::string agree = B({T::kIac, T::kDo, T::kComPort});
    // A server's answer carries the request's command number plus 100. The value is 9600 again,
    // the rate Feed uses by default.
    const std::string rateAck = Sub(100 + T::kSetBaudRate, B({0, 0, 0x25, 0x80}));
    // Settings are due once the server agrees to the port option, and an answer to the rate makes
    // the codec Ready whatever its value. An unwanted WILL gets DONT and an unwanted DO gets WONT,
    // while options from the opening get no reply. In the unterminated case the doubled IAC is
    // still part of the value; IAC 241 then ends it, and 'q' is data again.
    const std::vector<StreamCase> cases = {
        {"plain text", "CR1\r\n>", {"CR1\r\n>", "", T::Progress::Negotiating}},
        {"a doubled 0xFF is one data byte",
         B({'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF, 0xFF, 0xFF}),
         {B({'a', 0xFF, 'b', 0xFF, 0xFF}), "", T::Progress::Negotiating}},
        {"CR NUL and CR LF are kept as they are",
         B({'x', '\r', 0, 'y', '\r', '\n', 0}),
         {B({'x', '\r', 0, 'y', '\r', '\n', 0}), "", T::Progress::Negotiating}},
        {"agreement sends the settings; the rate's answer makes it ready",
         "ab" + agree + "cd" + rateAck + "ef",
         {"abcdef", Settings(9600), T::Progress::Ready}},
        {"a rate answered otherwise is information only",
         agree + Sub(101, B({0, 0, 0, 1})),
         {"", Settings(9600), T::Progress::Ready}},
        {"declining the port option refuses",
         "x" + B({T::kIac, T::kDont, T::kComPort}),
         {"x", "", T::Progress::Refused}},
        {"notifications never reach the data",
         "1" + Sub(106, B({0x60})) + "2" + Sub(107, B({0xFF})) + "3" + Sub(108, "") + "4",
         {"1234", "", T::Progress::Negotiating}},
        {"answers to the server's own requests, unwanted ones declined",
         B({T::kIac, T::kWill, T::kSuppressGoAhead, T::kIac, T::kWill, 1, T::kIac, T::kDo, 1,
            T::kIac, T::kDo, T::kBinary, 'z'}),
         {"z", B({T::kIac, T::kDont, 1, T::kIac, T::kWont, 1}), T::Progress::Negotiating}},
        {"an unwanted option is declined once only",
         B({T::kIac, T::kWill, 1, T::kIac, T::kWill, 1, T::kIac, T::kDo, 24, T::kIac, T::kDo, 24}),
         {"", B({T::kIac, T::kDont, 1, T::kIac, T::kWont, 24}), T::Progress::Negotiating}},
        {"commands without arguments are dropped",
         B({'a', T::kIac, 241, 'b', T::kIac, 249, 'c', T::kIac, 242}),
         {"abc", "", T::Progress::Negotiating}},
        {"an unterminated sub-negotiation ends at the next command",
         B({T::kIac, T::kSb, T::kComPort, 106, 1, T::kIac, T::kIac, 2, T::kIac, 241, 'q'}),
         {"q", "", T::Progress::Negotiating}},
        {"a sub-negotiation for another option is ignored",
         B({T::kIac, T::kSb, 24, 1, T::kIac, T::kSe, 'k'}),
         {"k", "", T::Progress::Negotiating}},
    };
    for (const StreamCase& c : cases)
        for (const std::vector<std::string>& chunks : Splits(c.server))
            EXPECT_EQ(Feed(chunks), c.expected) << c.name << " in " << chunks.size() << " chunks";
}

TEST(TelnetComPort, RandomCutsOfALongDialogueKeepEveryByte) {
    // The fixed seed gives the same bytes and cuts in each run, so a failure can be repeated.
    std::mt19937 rng(33);
    std::string data;
    // About a quarter of the bytes are forced to 0xFF, which makes runs of them, and cuts inside a
    // doubled pair, frequent.
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() % 256);
    std::string server;
    for (size_t i = 0; i < data.size(); ++i) {
        server += data[i];
        if (static_cast<unsigned char>(data[i]) == 0xFF)
            server += data[i];
        // Goes in after the complete escaped byte, so a notification does not separate the two
        // halves of a doubled 0xFF.
        if (i % 97 == 0)
            server += Sub(106, B({static_cast<int>(i % 256)}));
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> chunks;
        for (size_t at = 0; at < server.size();) {
            // Between 1 and 40 bytes, capped at what is left, so the loop ends exactly at the end
            // of the input.
            const size_t n = std::min<size_t>(1 + rng() % 40, server.size() - at);
            chunks.push_back(server.substr(at, n));
            at += n;
        }
        EXPECT_EQ(Feed(chunks).data, data);
    }
}

TEST(TelnetComPort, SendDoublesEveryIacAndBreakIsSetControl) {
    T codec(9600);
    codec.TakeOutgoing();
    // CR and NUL go out unchanged and the three 0xFF bytes are doubled, so six bytes become nine.
    const std::string text = B({'a', 0xFF, '\r', 0, 0xFF, 0xFF});
    codec.Send(text.data(), text.size());
    EXPECT_EQ(codec.TakeOutgoing(), B({'a', 0xFF, 0xFF, '\r', 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    codec.SetBreak(true);
    codec.SetBreak(false);
    // Break is set-control, command 5, with value 5 for on and 6 for off. Both requests are queued
    // here without the server having agreed to the option.
    EXPECT_EQ(codec.TakeOutgoing(), Sub(5, B({5})) + Sub(5, B({6})));
}

TEST(TelnetComPort, RateBytesOfValue255AreDoubledInTheSettings) {
    // The rate is 0x00FFFFFF: one zero byte and three of 0xFF.
    T codec(0x00FFFF00 | 0xFF);
    codec.TakeOutgoing();
    std::string data;
    const std::string agree = B({T::kIac, T::kDo, T::kComPort});
    codec.Received(agree.data(), agree.size(), data);
    const std::string out = codec.TakeOutgoing();
    // Four framing bytes, the zero and six bytes for the doubled 0xFFs make eleven; the twelfth is
    // the IAC of the closing pair, which shows that no further 0xFF follows.
    EXPECT_EQ(out.substr(0, 12),
              B({T::kIac, T::kSb, T::kComPort, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, T::kIac}));
}

TEST(TelnetComPort, TheServersAnswersAreRecordedNotChecked) {
    T codec(9600);
    std::string data;
    // ser2net on a pseudo-terminal answers break-off with the break-on value.
    const std::string in = B({T::kIac, T::kDo, T::kComPort}) + Sub(101, B({0, 0, 0x4B, 0})) +
                           Sub(105, B({5})) + Sub(106, B({0x10})) + Sub(107, B({0x30}));
    codec.Received(in.data(), in.size(), data);
    EXPECT_EQ(data, "");
    EXPECT_EQ(codec.GetProgress(), T::Progress::Ready);
    EXPECT_EQ(codec.RateAnswered(), 19200u);
    EXPECT_EQ(codec.ControlAnswered(), 5);
    EXPECT_EQ(codec.LineState(), 0x10);
    EXPECT_EQ(codec.ModemState(), 0x30);
}

TEST(TelnetComPort, LongSubNegotiationKeepsMemoryBounded) {
    T codec(9600);
    std::string data;
    // The value runs to 100000 bytes. The parser must still recognise the closing pair and let
    // none of the value through as data.
    std::string in = B({T::kIac, T::kSb, T::kComPort, 106});
    in += std::string(100000, 'x');
    in += B({T::kIac, T::kSe, 'o', 'k'});
    codec.Received(in.data(), in.size(), data);
    EXPECT_EQ(data, "ok");
}

TEST(TelnetComPort, ConfirmationsOfOurRequestsAreNotAnswered) {
    T codec(9600);
    codec.TakeOutgoing();
    std::string data;
    // The first four commands confirm what the opening asked for, and the repeated DO BINARY
    // changes nothing. Replying to confirmations could make the two sides answer each other
    // without end.
    const std::string in = B({T::kIac, T::kDo, T::kBinary, T::kIac, T::kWill, T::kBinary, T::kIac,
                              T::kDo, T::kSuppressGoAhead, T::kIac, T::kWill, T::kSuppressGoAhead,
                              T::kIac, T::kDo, T::kBinary, T::kIac, T::kWont, T::kBinary});
    codec.Received(in.data(), in.size(), data);
    // Only the withdrawal of BINARY by the server is acknowledged.
    EXPECT_EQ(codec.TakeOutgoing(), B({T::kIac, T::kDont, T::kBinary}));
}

} // namespace
