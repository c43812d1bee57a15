/*
 * Checks how the packet engine finds packets between start and end strings, first with tables of
 * fixed inputs, then with handlers that call back into the engine, large inputs and random
 * streams. Recorder feeds an engine and notes deliveries and time-outs in one list, in order. Many
 * inputs are fed whole, byte by byte and cut in two, since chunk borders must not change the
 * result except where list order decides within a batch. The random tests run a model with the
 * same rules alongside and compare state after each step.
 */
#include "Clock.h"
#include "PacketEngine.h"
#include "PacketModel.h"
#include "ReplyWatchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace packet_model;

// The program's four reply watchers, in their list order.
enum Id : size_t { Pass, Fail, Serial, DateTime };

// Builds the configurations from the program's own table, so the tests follow its strings and
// time-outs. The positions must agree with Id, which the tests use as watcher indices.
std::vector<PacketWatcherConfig> ReplyWatchers() {
    std::vector<PacketWatcherConfig> configs;
    for (const ReplyWatcherSettings& s : kReplyWatchers)
        configs.push_back(s.Config());
    return configs;
}

// Wires an engine to an event list. Watchers are added switched on and, unless asked otherwise,
// the port is open, so a test can feed text at once.
struct Recorder {
    explicit Recorder(const std::vector<PacketWatcherConfig>& configs = ReplyWatchers(),
                      bool open = true) {
        for (const PacketWatcherConfig& c : configs)
            engine.AddWatcher(c, true);
        engine.SetOnDeliver([this](size_t w, const char* data, size_t size) {
            // Recorded before the test's own handler runs: the handler finds its packet in the
            // list, and the event stays there if the handler throws.
            events.push_back(P(w, std::string(data, size)));
            if (onPacket)
                onPacket(w);
        });
        engine.SetOnTimeout([this](size_t w) {
            events.push_back(T(w));
            if (onTimeout)
                onTimeout(w);
        });
        if (open)
            engine.PortOpened();
    }
    // Time is in clock ticks; tests without time-outs leave it at 0.
    void Feed(std::string_view text, int64_t now = 0) {
        engine.Feed(text.data(), text.size(), now);
    }

    PacketEngine engine;
    std::vector<Event> events;
    std::function<void(size_t)> onPacket;
    std::function<void(size_t)> onTimeout;
};

// The input whole, byte by byte, and cut in two at every position.
std::vector<std::vector<std::string>> Splits(const std::string& input) {
    // The first entry is the whole input, the second is filled byte by byte below.
    std::vector<std::vector<std::string>> splits{{input}, {}};
    for (char c : input)
        splits[1].emplace_back(1, c);
    // Starts at 1 and stops before the end, because a cut at either edge would repeat the whole
    // input with an empty chunk.
    for (size_t cut = 1; cut < input.size(); ++cut)
        splits.push_back({input.substr(0, cut), input.substr(cut)});
    return splits;
}

// Brackets the chunks so that a failure shows which cut caused it.
std::string Describe(const std::vector<std::string>& chunks) {
    std::string s;
    for (const std::string& c : chunks)
        s += "[" + c + "]";
    return s;
}

struct SplitCase {
    const char* name;
    std::string input;
    std::vector<Event> expected;
    // Defaults to the program's watchers; rows about special strings bring their own.
    std::vector<PacketWatcherConfig> watchers = ReplyWatchers();
};

void ExpectSameInEverySplit(const SplitCase& c) {
    for (const std::vector<std::string>& chunks : Splits(c.input)) {
        // A new engine per split, so that no partial match carries over from the previous one.
        Recorder r(c.watchers);
        for (const std::string& chunk : chunks)
            r.Feed(chunk);
        EXPECT_EQ(r.events, c.expected) << c.name << " fed as " << Describe(chunks);
    }
}

TEST(PacketEngine, ReplyWatchersMatchAlikeInEverySplit) {
    // Several rows start with a broken start string that overlaps the real one. In "TTS = 2-" the
    // second T does not continue "TS" but must itself begin a new match, so falling back to
    // nothing would lose the packet.
    const std::vector<SplitCase> cases = {
        {"pass text in any letter case, strings included",
         "xx COMPASS Performance NOT evaluated. yy",
         {P(Pass, "COMPASS Performance NOT evaluated.")}},
        {"total error in capitals, text between the strings",
         "  TOTAL ERROR:  1.23 deg <<\r\n",
         {P(Fail, "  1.23 deg ")}},
        {"serial number in mixed case",
         "INSTRUMENT s/n:  00987       FREQUENCY: 614400 Hz",
         {P(Serial, "00987")}},
        {"serial number keeps its spaces",
         "Instrument S/N:   4711        Frequency:",
         {P(Serial, " 4711 ")}},
        {"clock start string only in capitals",
         "ts = 1-Ts = 2-tS = 3- TS = 26/12/15, 10:02:03.44-",
         {P(DateTime, "26/12/15, 10:02:03.44")}},
        {"failed partial clock start hides a real one", "TS TS = 1-", {P(DateTime, "1")}},
        {"failed partial clock start of one letter", "TTS = 2-", {P(DateTime, "2")}},
        {"failed partial total error hides a real one", "Total Total error: 5<<", {P(Fail, " 5")}},
        {"failed partial serial start one space short",
         "Instrument S/N: Instrument S/N:  42       Frequency:",
         {P(Serial, "42")}},
        {"failed partial pass text",
         "Compass performance Compass performance not evaluated.",
         {P(Pass, "Compass performance not evaluated.")}},
        {"eight spaces before Frequency leave one in the packet",
         "Instrument S/N:  1234        Frequency:",
         {P(Serial, "1234 ")}},
        {"ten spaces before Frequency leave three",
         "Instrument S/N:  1234          Frequency:",
         {P(Serial, "1234   ")}},
        {"failed partial end string inside the packet",
         "Instrument S/N:  7       Freq       Frequency:",
         {P(Serial, "7       Freq")}},
        {"single < inside the total error", "Total error: 1 < 2 <<", {P(Fail, " 1 < 2 ")}},
        {"first end string ends the packet", "Total error: 1<<<", {P(Fail, " 1")}},
        {"end strings without start strings", "<< . - Frequency:       Frequency:", {}},
        {"empty clock packet", "TS = -", {P(DateTime, "")}},
        {"empty total error packet", "Total error:<<", {P(Fail, "")}},
        {"others see nothing while one collects",
         "Total error: 1 TS = 2- <<",
         {P(Fail, " 1 TS = 2- ")}},
        {"own start string inside the packet is text", "TS = 1TS = 2-", {P(DateTime, "1TS = 2")}},
        {"rest after the end string goes to all again",
         "Total error: 3<<TS = 4-",
         {P(Fail, " 3"), P(DateTime, "4")}},
        {"two packets of one watcher", "TS = 1-TS = 2-", {P(DateTime, "1"), P(DateTime, "2")}},
        {"pass then total error",
         "Compass performance not evaluated.Total error: 9<<",
         {P(Pass, "Compass performance not evaluated."), P(Fail, " 9")}},
    };
    for (const SplitCase& c : cases)
        ExpectSameInEverySplit(c);
}

TEST(PacketEngine, CaseRuleAndStringsInEverySplit) {
    // The first flag ignores case, the second puts the start and end strings into the packet.
    // Folding covers ASCII letters only: \xe9 and \xc9 differ by 32, as "a" and "A" do, yet must
    // stay different.
    const PacketWatcherConfig accented{"caf\xe9:", ";", true, false, 0, true};
    // "[" and "{" are also 32 apart, as are "@" and "`" in the next watcher, so a fold that merely
    // flips that bit would match them.
    const PacketWatcherConfig brackets{"a[", "]", true, false, 0, true};
    const PacketWatcherConfig grave{"@x", "`", true, false, 0, true};
    const PacketWatcherConfig writtenSmall{"total error:", "x", true, false, 0, true};
    const PacketWatcherConfig exact{"Ab", "Cd", false, true, 0, true};
    // The end string is also the tail of the start string; the "b" that completes the start must
    // not end the packet as well.
    const PacketWatcherConfig adjacent{"ab", "b", false, true, 0, true};
    const PacketWatcherConfig including{"<", ">", false, true, 0, true};
    const PacketWatcherConfig excluding{"<", ">", false, false, 0, true};
    const std::vector<SplitCase> cases = {
        {"accented capital does not fold", "CAF\xc9: x; CAF\xe9: y;", {P(0, " y")}, {accented}},
        {"characters 32 apart that are no letters do not fold",
         "A{1]a[2]",
         {P(0, "2")},
         {brackets}},
        {"@ and ` do not fold", "`X1`@X2`", {P(0, "2")}, {grave}},
        {"strings written in small letters match capitals",
         "TOTAL ERROR: 3X",
         {P(0, " 3")},
         {writtenSmall}},
        {"without IgnoreCase letters must be equal",
         "ab1Cd Ab2cd Ab3Cd",
         {P(0, "Ab2cd Ab3Cd")},
         {exact}},
        {"end string is searched after the start string", "ab", {}, {adjacent}},
        {"end string right after the start string", "abb", {P(0, "abb")}, {adjacent}},
        {"IncludeStrings true takes both strings", "x<abc>y", {P(0, "<abc>")}, {including}},
        {"IncludeStrings false takes the text between", "x<abc>y", {P(0, "abc")}, {excluding}},
        {"empty packet with IncludeStrings true", "<>", {P(0, "<>")}, {including}},
        {"empty packet with IncludeStrings false", "<>", {P(0, "")}, {excluding}},
    };
    for (const SplitCase& c : cases)
        ExpectSameInEverySplit(c);
}

// Both start strings complete on the same "b", so no split can separate them and the list order
// alone decides. The packet then begins at the winner's own start: "ab!" or just "b!".
TEST(PacketEngine, OverlappingStartStringsGoToTheEarlierWatcher) {
    const PacketWatcherConfig ab{"ab", "!", false, true, 0, true};
    const PacketWatcherConfig b{"b", "!", false, true, 0, true};
    ExpectSameInEverySplit(
        {"longer start string first in the list", "ab!", {P(0, "ab!")}, {ab, b}});
    ExpectSameInEverySplit(
        {"shorter start string first in the list", "ab!", {P(0, "b!")}, {b, ab}});
}

// Within one batch the list decides, not the position in the text.
TEST(PacketEngine, ListOrderDecidesWithinOneBatch) {
    struct Case {
        const char* name;
        std::vector<std::string> batches;
        std::vector<Event> expected;
    };
    // A watcher that stands earlier takes its start string even when a later one's start comes
    // first in the same batch, and the text before it is gone for the others. Cut between the two,
    // the batch no longer contains the rival start, so the clock is taken.
    const std::vector<Case> cases = {
        {"clock before total error in one batch: the clock is never seen",
         {"TS = 1- Total error: 2<<"},
         {P(Fail, " 2")}},
        {"clock and total error in two batches",
         {"TS = 1- ", "Total error: 2<<"},
         {P(DateTime, "1"), P(Fail, " 2")}},
        {"total error before clock in one batch",
         {"Total error: 2<<TS = 1-"},
         {P(Fail, " 2"), P(DateTime, "1")}},
        {"serial start in the batch that would complete the clock start: the clock is lost",
         {"TS =", " 1-Instrument S/N:  9       Frequency:"},
         {P(Serial, "9")}},
        {"clock start completed in an earlier batch",
         {"TS = ", "1-Instrument S/N:  9       Frequency:"},
         {P(DateTime, "1"), P(Serial, "9")}},
    };
    for (const Case& c : cases) {
        Recorder r;
        for (const std::string& batch : c.batches)
            r.Feed(batch);
        EXPECT_EQ(r.events, c.expected) << c.name;
    }

    // "y" completes before "xyz" does. In one batch "xyz" still wins by its place in the list; cut
    // after "xy", only "y" is complete and it collects the rest.
    const PacketWatcherConfig xyz{"xyz", "!", false, true, 0, true};
    const PacketWatcherConfig y{"y", "!", false, true, 0, true};
    Recorder whole({xyz, y});
    whole.Feed("xyz!");
    EXPECT_EQ(whole.events, std::vector<Event>{P(0, "xyz!")});
    Recorder cut({xyz, y});
    cut.Feed("xy");
    cut.Feed("z!");
    EXPECT_EQ(cut.events, std::vector<Event>{P(1, "yz!")});
}

TEST(PacketEngine, EndStringInALaterBatch) {
    Recorder r;
    r.Feed("Total error: 1.5");
    // Once collecting, the watcher keeps the text to itself: the clock and serial start strings
    // fed next become part of the packet.
    EXPECT_EQ(r.engine.Collecting(), Fail);
    r.Feed("\r\n>TS = 3- Instrument S/N:  1");
    r.Feed("\r\n\r\n>\r\n <<TS = 4-");
    EXPECT_EQ(r.events, (std::vector<Event>{
                            P(Fail, " 1.5\r\n>TS = 3- Instrument S/N:  1\r\n\r\n>\r\n "),
                            P(DateTime, "4"),
                        }));
}

// The program's watchers with one limit for all; 0 stands for no limit.
std::vector<PacketWatcherConfig> Limited(size_t max) {
    std::vector<PacketWatcherConfig> watchers = ReplyWatchers();
    for (PacketWatcherConfig& w : watchers)
        w.MaxPacketSize = max;
    return watchers;
}

// A limit of 12 characters: "TS = " leaves room for 6 before the "-".
TEST(PacketEngine, APacketPastItsLimitIsAFalseStartInEverySplit) {
    // The limit counts the start string, the text and the end string: 5 + 6 + 1 = 12 still fits.
    // "TS = 1234567" reaches 12 characters without an end, so those are dropped as a whole and
    // matching resumes after them. In "TS = 1TS = 2345-" the second start lies inside the dropped
    // 12, which is why nothing is delivered.
    const SplitCase cases[] = {
        {"end string on the last character allowed",
         "TS = 123456-",
         {P(DateTime, "123456")},
         Limited(12)},
        {"one character more is abandoned", "TS = 1234567-", {}, Limited(12)},
        {"the watcher stays on and takes a later packet",
         "TS = 1234567-TS = 8-",
         {P(DateTime, "8")},
         Limited(12)},
        {"text after the limit is examined afresh",
         "TS = 1234567TS = 9-",
         {P(DateTime, "9")},
         Limited(12)},
        {"a start string inside the abandoned text is not taken",
         "TS = 1TS = 2345-",
         {},
         Limited(12)},
        {"other watchers go on after it",
         "Total error: 123456789012 TS = 5-",
         {P(DateTime, "5")},
         Limited(24)},
        {"no limit collects on", "TS = 1234567-", {P(DateTime, "1234567")}, Limited(0)},
    };
    for (const SplitCase& c : cases)
        ExpectSameInEverySplit(c);
}

// The program's watchers allow 64 KiB: a start string followed by a flood leaves nothing held
// and the next real report is caught.
TEST(PacketEngine, AFloodAfterAStartStringIsDroppedAtTheLimit) {
    Recorder r(Limited(kReplyPacketLimit));
    r.Feed("Total error:");
    const std::string flood(200 * 1024, 'x');
    // Fed in pieces, as a port would deliver it, so the limit is passed in the middle of a run of
    // batches.
    for (size_t at = 0; at < flood.size(); at += 4096)
        r.Feed(std::string_view(flood).substr(at, 4096));
    EXPECT_TRUE(r.events.empty());
    EXPECT_FALSE(r.engine.Collecting());
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
    // Dropping at the limit is not a time-out: no watcher is switched off and no event is raised.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(r.engine.Enabled(i)) << i;
    r.Feed("\r\n  Total error:   1.5  <<\r\n");
    EXPECT_EQ(r.events, std::vector<Event>{P(Fail, "   1.5  ")});
}

// Runs the time-out tests once for each of the program's watchers, with that watcher's own strings
// and time.
class Timeouts : public ::testing::TestWithParam<Id> {};

// A tick-aligned start, so that the boundaries are exact: never early, at most a tick late.
TEST_P(Timeouts, CollectingWatcherSwitchesOffForGood) {
    const Id id = GetParam();
    const PacketWatcherConfig config = ReplyWatchers()[id];
    const std::string packet = config.StartString + "12" + config.EndString;
    // Text for a different watcher, to show that a time-out switches off only the one that was
    // collecting.
    const std::string other = id == DateTime ? "Total error: 5<<" : "TS = 5-";
    const Event otherEvent = id == DateTime ? P(Fail, " 5") : P(DateTime, "5");

    ManualClock clock;
    // 55000 is a multiple of the 55 ms tick, so the start falls exactly on tick 1000.
    clock.Set(55'000ms);
    Recorder r;
    r.Feed(config.StartString + "12", clock.Ticks());
    ASSERT_EQ(r.engine.NextDeadline(), clock.Ticks() + config.TimeOut);

    // The tick count is now start + TimeOut, equal to the deadline, and stays there for 54 ms
    // more. The time-out comes only when the count passes the deadline, which the next millisecond
    // does.
    clock.Advance(config.TimeOut * 55ms + 54ms);
    r.engine.Poll(clock.Ticks());
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.engine.Collecting(), id);

    clock.Advance(1ms);
    r.engine.Poll(clock.Ticks());
    EXPECT_EQ(r.events, std::vector<Event>{T(id)});
    EXPECT_FALSE(r.engine.Enabled(id));
    EXPECT_EQ(r.engine.Collecting(), std::nullopt);
    EXPECT_EQ(r.engine.NextDeadline(), std::nullopt);
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);

    // The late end string and a complete new packet are both ignored by the switched-off watcher,
    // while the other one takes its text from the same batch.
    r.Feed(config.EndString + packet + other, clock.Ticks());
    clock.Advance(config.TimeOut * 55ms * 10);
    r.Feed(packet, clock.Ticks());
    r.engine.Poll(clock.Ticks());
    EXPECT_EQ(r.events, (std::vector<Event>{T(id), otherEvent}));
    EXPECT_FALSE(r.engine.Enabled(id));
}

// The same instant as the last one without a time-out above: a poll there must not spoil an end
// string that arrives within the same tick.
TEST_P(Timeouts, EndStringJustInTimeIsDelivered) {
    const Id id = GetParam();
    const PacketWatcherConfig config = ReplyWatchers()[id];
    ManualClock clock;
    clock.Set(55'000ms);
    Recorder r;
    r.Feed(config.StartString + "12", clock.Ticks());
    clock.Advance(config.TimeOut * 55ms + 54ms);
    r.engine.Poll(clock.Ticks());
    r.Feed(config.EndString, clock.Ticks());
    // Stops before indexing when there is no event.
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].kind, Event::Packet);
    EXPECT_TRUE(r.engine.Enabled(id));
}

// Indexed by Id, so the names must keep the order of the enumeration.
std::string WatcherName(const ::testing::TestParamInfo<Id>& info) {
    const char* names[] = {"Pass", "Fail", "Serial", "DateTime"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(ReplyWatchers, Timeouts, ::testing::Values(Pass, Fail, Serial, DateTime),
                         WatcherName);

// Nobody polls here: Feed itself must look at the time before the text. Otherwise the end string,
// 2185 ticks after the start, would still complete the packet.
TEST(PacketEngine, TimeOutNoticedByLateTextComesFirst) {
    ManualClock clock;
    Recorder r;
    r.Feed("Instrument S/N:  12", clock.Ticks());
    clock.Advance(2185 * 55ms);
    r.Feed("       Frequency: TS = 7-", clock.Ticks());
    EXPECT_EQ(r.events, (std::vector<Event>{T(Serial), P(DateTime, "7")}));
}

// The first part of the start string waits 2000 ticks for its colon. Counted from there the packet
// would take 4184 ticks and be lost; counted from the completed start string it takes 2184 and is
// in time.
TEST(PacketEngine, TimeOutIsCountedFromTheStartString) {
    ManualClock clock;
    clock.Set(55'000ms);
    Recorder r;
    r.Feed("Instrument S/N", clock.Ticks());
    clock.Advance(2000 * 55ms);
    r.Feed(":  12", clock.Ticks());
    clock.Advance(2184 * 55ms);
    r.engine.Poll(clock.Ticks());
    r.Feed("       Frequency:", clock.Ticks());
    EXPECT_EQ(r.events, std::vector<Event>{P(Serial, "12")});
}

// Text is kept only as far back as a partial or complete start string reaches. "xx Total error:
// 12" keeps 15 characters, 12 of start string and 3 of text, and the "xx " is dropped.
TEST(PacketEngine, BufferHoldsOnlyTextSomeWatcherHasProgressOn) {
    struct Step {
        const char* text;
        size_t buffered;
    };
    const Step steps[] = {
        {"hello world >", 0},
        {"noise Total er", 8}, // "Total er"
        {"ror", 11},           // "Total error"
        {" noise", 0},         // the partial match failed
        {"xx Total error: 12", 15},
        {"345", 18},
        {"<", 19},
        {"<", 0},          // delivered
        {"TS = 1-TS ", 3}, // delivered, then "TS "
        {"Comp", 4},       // "TS " failed, "Comp" begun
        {"ass performance not evaluated", 33},
        {". ", 0},
    };
    Recorder r;
    for (const Step& s : steps) {
        r.Feed(s.text);
        EXPECT_EQ(r.engine.BufferedBytes(), s.buffered) << "after \"" << s.text << "\"";
    }
    // One total error, one clock and one pass text were completed along the way.
    EXPECT_EQ(r.events.size(), 3u);
}

TEST(PacketEngine, PortClosingDropsProgressButLeavesWatchersOn) {
    Recorder r;
    r.Feed("Total error: 1");
    r.engine.PortClosed();
    EXPECT_EQ(r.engine.Collecting(), std::nullopt);
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
    r.Feed("<<TS = 9-"); // closed: not examined
    r.engine.PortOpened();
    // The end string meets no collecting watcher, because closing dropped the first packet. The
    // partial start after it is dropped in the same way by the next closing, so "or: 2<<"
    // completes nothing.
    r.Feed("<<Total err");
    r.engine.PortClosed();
    r.engine.PortOpened();
    r.Feed("or: 2<<TS = 3-");
    EXPECT_EQ(r.events, std::vector<Event>{P(DateTime, "3")});
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(r.engine.Enabled(i));
}

// Text fed while the port is closed is not saved up: the "-" after opening has no start string to
// end.
TEST(PacketEngine, NothingIsExaminedBeforeThePortOpens) {
    Recorder r(ReplyWatchers(), false);
    r.Feed("TS = 1");
    r.engine.PortOpened();
    r.Feed("-TS = 2-");
    EXPECT_EQ(r.events, std::vector<Event>{P(DateTime, "2")});
}

TEST(PacketEngine, SwitchingOnAndOff) {
    Recorder r;
    r.engine.SetEnabled(DateTime, false);
    r.Feed("TS = 1-TS = ");
    r.engine.SetEnabled(DateTime, true); // starts afresh: the start string above is lost
    r.Feed("2-TS = 3-");
    EXPECT_EQ(r.events, std::vector<Event>{P(DateTime, "3")});

    r.events.clear();
    r.Feed("Total error: 1");
    // Switching off the collecting watcher drops its text, so the "<<" that follows is plain
    // noise.
    r.engine.SetEnabled(Fail, false); // the others are released at once
    EXPECT_EQ(r.engine.Collecting(), std::nullopt);
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
    r.Feed("<<TS = 4-");
    EXPECT_EQ(r.events, std::vector<Event>{P(DateTime, "4")});

    r.events.clear();
    r.engine.SetEnabled(Fail, true);
    r.engine.SetEnabled(DateTime, false);
    r.Feed("Total error: ");
    r.engine.SetEnabled(DateTime, true); // held until the total error is delivered
    r.Feed("TS = 5- <<TS = 6-");
    // The clock watcher sees none of the text fed while the total error was collecting, even
    // though it was switched on meanwhile, and takes only the start string after the "<<".
    EXPECT_EQ(r.events, (std::vector<Event>{P(Fail, " TS = 5- "), P(DateTime, "6")}));
}

// The watcher is switched back on after the handler returns, not before it is called, so a handler
// that asks finds it off.
TEST(PacketEngine, WatcherIsOffWhileItsHandlerRunsAndOnAfter) {
    Recorder r;
    std::vector<bool> enabledInHandler;
    r.onPacket = [&](size_t w) { enabledInHandler.push_back(r.engine.Enabled(w)); };
    r.Feed("TS = 1-");
    EXPECT_EQ(enabledInHandler, std::vector<bool>{false});
    EXPECT_TRUE(r.engine.Enabled(DateTime));
}

// The watcher is the only one in this list, hence index 0. The second packet in the same batch
// already finds it off.
TEST(PacketEngine, AutoEnableOffLeavesTheWatcherOff) {
    PacketWatcherConfig config = ReplyWatchers()[DateTime];
    config.AutoEnable = false;
    Recorder r({config});
    r.Feed("TS = 1-TS = 2-");
    EXPECT_EQ(r.events, std::vector<Event>{P(0, "1")});
    EXPECT_FALSE(r.engine.Enabled(0));
}

// An explicit switch-off inside the handler outranks AutoEnable, which would otherwise turn the
// watcher on again on return.
TEST(PacketEngine, HandlerSwitchingItsWatcherOffKeepsItOff) {
    Recorder r;
    r.onPacket = [&](size_t w) { r.engine.SetEnabled(w, false); };
    r.Feed("TS = 1-TS = 2-");
    r.Feed("Total error: 3<<");
    EXPECT_EQ(r.events, (std::vector<Event>{P(DateTime, "1"), P(Fail, " 3")}));
    EXPECT_FALSE(r.engine.Enabled(DateTime));
    EXPECT_FALSE(r.engine.Enabled(Fail));
    EXPECT_TRUE(r.engine.Enabled(Pass));
}

// The rest of the batch must be judged by the switches as the handler left them, not as they were
// when Feed began.
TEST(PacketEngine, HandlerSwitchingAllOffStopsTheRestOfTheBatch) {
    Recorder r;
    r.onPacket = [&](size_t) {
        for (size_t i = 0; i < 4; ++i)
            r.engine.SetEnabled(i, false);
    };
    r.Feed("Total error: 1<<TS = 2-");
    r.Feed("TS = 3-");
    EXPECT_EQ(r.events, std::vector<Event>{P(Fail, " 1")});
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(r.engine.Enabled(i));
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
}

TEST(PacketEngine, HandlerClosingThePortDropsTheRestOfTheBatch) {
    Recorder r;
    std::string seenAfterClose;
    // Replaces Recorder's callback, because the data must be read after the port is closed, inside
    // the same call.
    r.engine.SetOnDeliver([&](size_t w, const char* data, size_t size) {
        r.engine.PortClosed();
        seenAfterClose.assign(data, size); // still valid for the whole call
        r.events.push_back(P(w, seenAfterClose));
    });
    r.Feed("Total error: 1.25<<TS = 2-");
    EXPECT_EQ(seenAfterClose, " 1.25");
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
    // Closing the port in the handler does not keep the watcher from being switched on again
    // afterwards.
    EXPECT_TRUE(r.engine.Enabled(Fail));
    r.engine.PortOpened();
    r.Feed("TS = 3-");
    EXPECT_EQ(r.events, (std::vector<Event>{P(Fail, " 1.25"), P(DateTime, "3")}));
}

TEST(PacketEngine, FeedDuringAHandlerIsQueuedBehindTheRestOfTheBatch) {
    Recorder r;
    bool fed = false;
    r.onPacket = [&](size_t) {
        // Feeds once only; the packet fed here calls the handler again and would otherwise go on
        // feeding without end.
        if (!fed) {
            fed = true;
            r.Feed("TS = 3-");
        }
    };
    r.Feed("TS = 1-TS = 2-");
    // Arrival order holds: the second packet of the running batch comes before the one fed from
    // the handler.
    EXPECT_EQ(r.events, (std::vector<Event>{P(DateTime, "1"), P(DateTime, "2"), P(DateTime, "3")}));
}

TEST(PacketEngine, TimeOutHandlerMayFeedAndSwitch) {
    ManualClock clock;
    Recorder r;
    // The text fed here is examined before Poll returns, by watchers that are free again after the
    // time-out.
    r.onTimeout = [&](size_t) {
        r.engine.SetEnabled(Pass, false);
        r.Feed("TS = 4-", clock.Ticks());
    };
    r.Feed("Instrument S/N:  1", clock.Ticks());
    clock.Advance(2200 * 55ms);
    r.engine.Poll(clock.Ticks());
    EXPECT_EQ(r.events, (std::vector<Event>{T(Serial), P(DateTime, "4")}));
    EXPECT_FALSE(r.engine.Enabled(Pass));
}

// A poll inside a handler must not run the text queued meanwhile, which would nest a delivery.
TEST(PacketEngine, PollDuringAHandlerIsIgnored) {
    Recorder r;
    std::vector<size_t> seenInHandler;
    r.onPacket = [&](size_t) {
        // Only the first delivery feeds and polls; the second just notes how many events there
        // are.
        if (r.events.size() == 1) {
            r.Feed("Total error: 2<<");
            r.engine.Poll(1'000'000);
        }
        seenInHandler.push_back(r.events.size());
    };
    r.Feed("TS = 1-");
    // The first handler still sees one event after its poll. A nested delivery would have added
    // the second before it, giving 2 and 2.
    EXPECT_EQ(seenInHandler, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(r.events, (std::vector<Event>{P(DateTime, "1"), P(Fail, " 2")}));
}

TEST(PacketEngine, ThrowingHandlerFinishesTheDelivery) {
    Recorder r;
    r.onPacket = [](size_t) { throw std::runtime_error("handler failed"); };
    // The exception reaches the caller of Feed, and the rest of that batch is dropped with it: "TS
    // = 2-" is not delivered later.
    EXPECT_THROW(r.Feed("TS = 1-TS = 2-"), std::runtime_error);
    EXPECT_EQ(r.events, std::vector<Event>{P(DateTime, "1")});
    // The watcher is switched on again in spite of the throw, which the packet further down
    // depends on.
    EXPECT_TRUE(r.engine.Enabled(DateTime));
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
    r.onPacket = nullptr;
    r.Feed("TS = 5-");
    EXPECT_EQ(r.events, (std::vector<Event>{P(DateTime, "1"), P(DateTime, "5")}));
}

// One watcher has no start string, the other no end string. Neither collects, and even a full "TS
// = " leaves nothing in the buffer.
TEST(PacketEngine, EmptyStringsNeverMatch) {
    Recorder r({{"", "-", false, true, 0, true}, {"TS = ", "", false, true, 0, true}});
    r.Feed("TS = 1-");
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
}

// Examining each character a bounded number of times: fed byte by byte, a quadratic engine
// would not finish.
TEST(PacketEngine, TenMegabytePacketCollectsInLinearTime) {
    std::vector<PacketWatcherConfig> unlimited = ReplyWatchers();
    unlimited[Fail].MaxPacketSize = 0; // the packet may grow to 10 MB
    Recorder r(unlimited);
    r.Feed("Total error:");
    std::string body;
    body.reserve(10u << 20);
    while (body.size() < (10u << 20))
        body += "<x"; // every "<" is a partial end string that fails
    // The first 4 MiB go in one byte at a time, where rescanning the packet on each call would
    // cost most; the rest goes in 64 KiB pieces to keep the test short.
    const size_t byByte = 4u << 20;
    for (size_t i = 0; i < byByte; ++i)
        r.engine.Feed(&body[i], 1, 0);
    for (size_t i = byByte; i < body.size(); i += 65536)
        r.engine.Feed(&body[i], std::min<size_t>(65536, body.size() - i), 0);
    // The 12 extra bytes are the start string, kept in the buffer although it is not part of the
    // delivered packet.
    EXPECT_EQ(r.engine.BufferedBytes(), body.size() + 12);
    r.Feed("<<");
    ASSERT_EQ(r.events.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 10 MB.
    EXPECT_TRUE(r.events[0].text == body);
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
}

// Each "TS = -" is an empty packet. Moving the rest of the batch forward after each delivery would
// copy the 1.2 MB text again and again.
TEST(PacketEngine, ManyPacketsInOneBatchInLinearTime) {
    Recorder r;
    std::string text;
    for (int i = 0; i < 200'000; ++i)
        text += "TS = -";
    r.Feed(text);
    EXPECT_EQ(r.events.size(), 200'000u);
    EXPECT_EQ(r.engine.BufferedBytes(), 0u);
}

// The words begin start strings but break off before the end, so matches keep starting and
// failing. What is held must stay below one round of the noise, however long it runs.
TEST(PacketEngine, NoiseWithPartialStartsInLinearTime) {
    Recorder r;
    const std::string noise = "TS TS Total Total error Instrument S/N: Compass performance not ";
    for (int i = 0; i < 60'000; ++i)
        for (char c : noise)
            r.engine.Feed(&c, 1, 0);
    EXPECT_TRUE(r.events.empty());
    EXPECT_LT(r.engine.BufferedBytes(), noise.size());
}

// Random watchers, text, clock steps, switching and port changes; with `limits`, some watchers
// have a packet size limit small enough to be reached often.
void ExpectAgreementOnRandomStreams(bool limits) {
    const std::string alphabet = "aAbB-<> ";
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        // Takes the remainder of the raw generator output, so a seed gives the same stream with
        // any standard library; the library's distributions do not promise that.
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
        auto word = [&](size_t minLength, size_t maxLength) {
            std::string s(minLength + pick(maxLength - minLength + 1), ' ');
            // Drawn from few characters so that strings overlap, share beginnings and turn up in
            // the text often.
            for (char& c : s)
                c = "aAbB-<"[pick(6)];
            return s;
        };
        std::vector<PacketWatcherConfig> configs(2 + pick(3));
        for (PacketWatcherConfig& c : configs) {
            c.StartString = word(1, 3);
            c.EndString = word(1, 2);
            c.IgnoreCase = pick(2) == 0;
            c.IncludeStrings = pick(2) == 0;
            c.TimeOut = std::vector<int64_t>{0, 2, 5}[pick(3)];
            c.AutoEnable = pick(8) != 0;
            // Without limits no number is drawn here, so the same seed leads to different streams
            // in the two tests.
            if (limits)
                c.MaxPacketSize = std::vector<size_t>{0, 3, 5, 8}[pick(4)];
        }
        Recorder r(configs);
        // The model receives the same calls in the same order as the engine; its answers are the
        // expected values below.
        Model model(configs);
        model.Opened();
        int64_t now = 0;
        for (int op = 0; op < 300; ++op) {
            // Of 100 steps about 70 feed, 15 poll, 8 switch a watcher, 3 close and 4 open. Opening
            // and closing take no notice of the current state, so repeated calls are covered too.
            const size_t kind = pick(100);
            std::string what;
            if (kind < 70) {
                // Up to ten characters, and sometimes none, so an empty feed is tried as well.
                std::string chunk(pick(11), ' ');
                for (char& c : chunk)
                    c = alphabet[pick(alphabet.size())];
                now += static_cast<int64_t>(pick(3));
                r.Feed(chunk, now);
                model.Feed(chunk, now);
                what = "feed [" + chunk + "]";
            } else if (kind < 85) {
                // Time moves forward by 0 to 4 ticks and never back, enough to pass the short
                // time-outs drawn above.
                now += static_cast<int64_t>(pick(5));
                r.engine.Poll(now);
                model.Poll(now);
                what = "poll";
            } else if (kind < 93) {
                const size_t i = pick(configs.size());
                const bool on = pick(3) != 0;
                r.engine.SetEnabled(i, on);
                model.SetEnabled(i, on);
                what = "switch";
            } else if (kind < 96) {
                r.engine.PortClosed();
                model.Closed();
                what = "close";
            } else {
                r.engine.PortOpened();
                model.Opened();
                what = "open";
            }
            // Compared after each step, so a failure names the first operation where the two part.
            // The return on failure leaves the whole function, as later steps would only repeat
            // it.
            ASSERT_EQ(r.events, model.events) << "seed " << seed << " op " << op << " " << what;
            // Buffer size, collector and deadline are compared too, because a wrong inner state
            // may show in the events only much later, or not at all.
            ASSERT_EQ(r.engine.BufferedBytes(), model.Needed()) << "seed " << seed << " op " << op;
            ASSERT_EQ(r.engine.Collecting(), model.Collecting()) << "seed " << seed << " op " << op;
            ASSERT_EQ(r.engine.NextDeadline(), model.Deadline()) << "seed " << seed << " op " << op;
            for (size_t i = 0; i < configs.size(); ++i)
                ASSERT_EQ(r.engine.Enabled(i), model.Enabled(i)) << "seed " << seed << " op " << op;
        }
    }
}

// Without limits, an unfinished packet ends only by its end string, a time-out, a switch or a port
// change.
TEST(PacketEngine, AgreesWithTheRulesOnRandomStreams) {
    ExpectAgreementOnRandomStreams(false);
}

// Limits of 3, 5 and 8 characters can be smaller than the start and end strings together, up to 3
// + 2, so some packets cannot ever fit.
TEST(PacketEngine, AgreesWithTheRulesOnRandomStreamsWithPacketLimits) {
    ExpectAgreementOnRandomStreams(true);
}

} // namespace
