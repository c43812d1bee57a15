// PacketEngine against the rules written out directly (tests/support/PacketModel.h): random bytes
// in random batch splits, with polls, switching, closing and reopening in between. After each
// step the deliveries, time-outs, the collecting watcher, its deadline, which watchers are on
// and how much text is kept must all agree.
//
// Input: a flag choosing the program's four reply watchers (fed raw bytes, so the dictionary
// reaches their strings) or up to four made-up ones over a small alphabet (where starts, ends
// and failed partial matches are frequent); then a list of operations.

#include "PacketEngine.h"
#include "PacketModel.h"
#include "ReplyWatchers.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using packet_model::Event;
using packet_model::Model;

// The program's own table, its packet size limit included.
std::vector<PacketWatcherConfig> ReplyWatchers() {
    std::vector<PacketWatcherConfig> configs;
    for (const ReplyWatcherSettings& s : kReplyWatchers)
        configs.push_back(s.Config());
    return configs;
}

const std::string kAlphabet = "aAbB-<.> ";

std::string SmallWord(FuzzedDataProvider& in, size_t maxLength) {
    std::string s(in.ConsumeIntegralInRange<size_t>(1, maxLength), ' ');
    for (char& c : s)
        c = kAlphabet[in.ConsumeIntegralInRange<size_t>(0, 6)];
    return s;
}

std::vector<PacketWatcherConfig> MadeUpWatchers(FuzzedDataProvider& in) {
    std::vector<PacketWatcherConfig> configs(in.ConsumeIntegralInRange<size_t>(1, 4));
    for (PacketWatcherConfig& c : configs) {
        c.StartString = SmallWord(in, 3);
        c.EndString = SmallWord(in, 3);
        c.IgnoreCase = in.ConsumeBool();
        c.IncludeStrings = in.ConsumeBool();
        c.TimeOut = in.ConsumeIntegralInRange<int64_t>(0, 6);
        c.AutoEnable = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    }
    return configs;
}

[[noreturn]] void Mismatch(const char* what, size_t op) {
    std::fprintf(stderr, "engine and rules disagree on %s after operation %zu\n", what, op);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool program = in.ConsumeBool();
    const std::vector<PacketWatcherConfig> configs = program ? ReplyWatchers() : MadeUpWatchers(in);

    PacketEngine engine;
    std::vector<Event> events;
    for (const PacketWatcherConfig& c : configs)
        engine.AddWatcher(c, true);
    engine.SetOnDeliver([&events](size_t w, const char* text, size_t length) {
        events.push_back(packet_model::P(w, std::string(text, length)));
    });
    engine.SetOnTimeout([&events](size_t w) { events.push_back(packet_model::T(w)); });
    Model model(configs);
    engine.PortOpened();
    model.Opened();

    int64_t now = 0;
    for (size_t op = 0; in.remaining_bytes() > 0; ++op) {
        const auto kind = in.ConsumeIntegralInRange<int>(0, 99);
        if (kind < 70) {
            std::string chunk = in.ConsumeRandomLengthString(program ? 64 : 12);
            if (!program)
                for (char& c : chunk)
                    c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
            now += in.ConsumeIntegralInRange<int64_t>(0, program ? 3000 : 2);
            engine.Feed(chunk.data(), chunk.size(), now);
            model.Feed(chunk, now);
        } else if (kind < 85) {
            now += in.ConsumeIntegralInRange<int64_t>(0, program ? 30000 : 4);
            engine.Poll(now);
            model.Poll(now);
        } else if (kind < 93) {
            const size_t i = in.ConsumeIntegralInRange<size_t>(0, configs.size() - 1);
            const bool on = in.ConsumeIntegralInRange<int>(0, 2) != 0;
            engine.SetEnabled(i, on);
            model.SetEnabled(i, on);
        } else if (kind < 96) {
            engine.PortClosed();
            model.Closed();
        } else {
            engine.PortOpened();
            model.Opened();
        }
        if (events != model.events)
            Mismatch("the packets and time-outs", op);
        if (engine.Collecting() != model.Collecting())
            Mismatch("the collecting watcher", op);
        if (engine.NextDeadline() != model.Deadline())
            Mismatch("the deadline", op);
        if (engine.BufferedBytes() != model.Needed())
            Mismatch("the text kept", op);
        for (size_t i = 0; i < configs.size(); ++i)
            if (engine.Enabled(i) != model.Enabled(i))
                Mismatch("which watchers are on", op);
    }
    return 0;
}
