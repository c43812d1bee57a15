/*
 * Checks that bytes and trigger events come out in one fixed order, however the stream is cut into
 * chunks, held back, re-entered from a callback or interrupted by an exception. Recorder writes
 * both kinds of output into one log, and Reference works out the expected log from the whole
 * stream. The later tests step a manual clock and read NextDeadline: the current time means that
 * Deliver has work now, nullopt that there is nothing to wait for.
 */
#include "Clock.h"
#include "OrderedDelivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TriggerSpec {
    std::string text;
    bool ignoreCase = false;
};

// The ordering rule written out directly: every byte in order, and before the last byte of
// each trigger occurrence (not overlapping that trigger's previous one) "{handle}".
std::string Reference(const std::string& stream, const std::vector<TriggerSpec>& triggers) {
    // Per trigger, the offset just past its last occurrence; 0 lets the first one start at the
    // beginning of the stream.
    std::vector<size_t> lastEnd(triggers.size(), 0);
    std::string out;
    auto fold = [](char c, bool ignoreCase) {
        // Folds only the ASCII letters a to z; other bytes must match exactly even when case is
        // ignored.
        return ignoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    };
    for (size_t end = 1; end <= stream.size(); ++end) {
        for (size_t t = 0; t < triggers.size(); ++t) {
            const std::string& text = triggers[t].text;
            // Keeps occurrences apart and the index below in range. With "aa" in "aaaaa" the
            // trigger fires at end 2, is skipped at 3 because 3 < 2 + 2, fires at 4 and is skipped
            // at 5.
            if (text.empty() || end < lastEnd[t] + text.size())
                continue;
            bool same = true;
            for (size_t k = 0; k < text.size(); ++k)
                same = same && fold(stream[end - text.size() + k], triggers[t].ignoreCase) ==
                                   fold(text[k], triggers[t].ignoreCase);
            if (same) {
                // Handles count from 1 in the order of adding. Triggers ending on the same byte
                // fire in that order: "xa>b>" with ">" and "a>" gives "xa{1}{2}>b{1}>".
                out += "{" + std::to_string(t + 1) + "}";
                lastEnd[t] = end;
            }
        }
        out.push_back(stream[end - 1]);
    }
    return out;
}

// Records chunks and trigger events in one sequence; chunks bracketed where asked. No test here
// sees more than a few hundred events: a delivery that loops ends the program at once, with the
// last of the log, instead of writing failures until ctest's time-out.
struct Recorder {
    static constexpr size_t kRunaway = 100'000;

    // Adds the triggers in list order so that their handles agree with the numbers Reference
    // writes. With brackets the log also shows where chunks begin and end; without them only the
    // order counts.
    explicit Recorder(const std::vector<TriggerSpec>& triggers, bool bracket = false)
        : order(clock), m_bracket(bracket) {
        for (const TriggerSpec& t : triggers)
            order.AddTrigger(t.text, t.ignoreCase);
        order.SetOnChunk([this](const char* data, size_t size) {
            Count();
            // Reports an empty chunk once, so that a repeated fault does not bury the other
            // failures.
            if (size == 0 && !m_emptySeen) {
                m_emptySeen = true;
                ADD_FAILURE() << "an empty chunk";
            }
            log += m_bracket ? "[" + std::string(data, size) + "]" : std::string(data, size);
            if (onChunk)
                onChunk(std::string(data, size));
        });
        order.SetOnTrigger([this](uint16_t handle) {
            Count();
            log += "{" + std::to_string(handle) + "}";
            if (onTrigger)
                onTrigger(handle);
        });
    }
    // Receive only queues the bytes and Deliver hands them out; tests that need the two apart call
    // them directly.
    void Arrive(const std::string& bytes) {
        order.Receive(bytes.data(), bytes.size());
        order.Deliver();
    }

    // Declared before the delivery, which is constructed from it, since members are initialised in
    // order of declaration.
    ManualClock clock;
    OrderedDelivery order;
    std::string log;
    std::function<void(const std::string&)> onChunk;
    std::function<void(uint16_t)> onTrigger;

private:
    // Called first in both callbacks, so an endless run of either kind is caught.
    void Count() {
        if (++m_events <= kRunaway)
            return;
        std::fprintf(stderr, "delivery runs away: more than %zu events; the log ends \"%s\"\n",
                     kRunaway, log.substr(log.size() > 200 ? log.size() - 200 : 0).c_str());
        std::abort();
    }

    bool m_bracket;
    bool m_emptySeen = false;
    size_t m_events = 0;
};

struct SplitCase {
    const char* name;
    std::vector<TriggerSpec> triggers;
    std::string stream;
};

// Lets GoogleTest show a failing parameter by its name instead of its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class OrderedDeliverySplit : public ::testing::TestWithParam<SplitCase> {};

// Cuts at 0 and at the full length are included, so an empty arrival before or after the text must
// change nothing.
TEST_P(OrderedDeliverySplit, EveryTwoChunkSplitGivesTheReferenceOrder) {
    const SplitCase& c = GetParam();
    const std::string expected = Reference(c.stream, c.triggers);
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        Recorder r(c.triggers);
        r.Arrive(c.stream.substr(0, cut));
        r.Arrive(c.stream.substr(cut));
        EXPECT_EQ(r.log, expected) << "split at " << cut;
        // Nothing may stay behind to wait for a longer match: bytes of a partial trigger go out at
        // once.
        EXPECT_EQ(r.order.Pending(), 0u);
        EXPECT_EQ(r.order.NextDeadline(), std::nullopt);
    }
}

// The names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderedDeliverySplit,
    ::testing::Values(SplitCase{"PromptsInsideAndBetweenReplies", {{">"}}, "ab>cd>>ef>"},
                      SplitCase{"NoTriggerAtAll", {{">"}}, "no prompt here"},
                      SplitCase{"PromptFirstAndLast", {{">"}}, ">x>"},
                      SplitCase{"LongerTriggerAfterAFailedPartialMatch", {{"aab"}}, "aaabxaab"},
                      SplitCase{"OccurrencesDoNotOverlap", {{"aa"}}, "aaaaa"},
                      SplitCase{"CaseFoldedTrigger", {{"ok", true}}, "xOKyoKzok"},
                      SplitCase{"CaseKeptTrigger", {{"ok", false}}, "xOKyoKzok"},
                      SplitCase{"TwoTriggersEndingOnTheSameByte", {{">"}, {"a>"}}, "xa>b>"},
                      SplitCase{"TwoTriggersInterleaved", {{"ab"}, {"ba"}}, "ababa"},
                      SplitCase{"AnEmptyTriggerNeverFires", {{""}, {">"}}, "a>b"}),
    [](const auto& param) { return std::string(param.param.name); });

// Tries all 3 + 9 + ... + 729 = 1092 streams of up to six characters for each trigger set. The
// third set has a trigger whose last two bytes are both occurrences of the other.
TEST(OrderedDelivery, AgreesWithTheReferenceOnEveryShortStreamAndSplit) {
    const std::vector<std::vector<TriggerSpec>> sets{{{">"}}, {{"a>"}}, {{">"}, {"a>>"}}};
    const std::string alphabet = "a>b";
    for (const auto& triggers : sets) {
        for (int length = 1; length <= 6; ++length) {
            int combos = 1;
            for (int i = 0; i < length; ++i)
                combos *= 3;
            // The digits of n in base 3 pick the characters, lowest first: n = 5 at length 2 gives
            // "b" for 2, then ">" for 1.
            for (int n = 0; n < combos; ++n) {
                std::string stream;
                for (int i = 0, v = n; i < length; ++i, v /= 3)
                    stream.push_back(alphabet[static_cast<size_t>(v % 3)]);
                const std::string expected = Reference(stream, triggers);
                for (size_t cut = 0; cut <= stream.size(); ++cut) {
                    Recorder r(triggers);
                    r.Arrive(stream.substr(0, cut));
                    r.Arrive(stream.substr(cut));
                    ASSERT_EQ(r.log, expected) << stream << " split at " << cut;
                }
            }
        }
    }
}

// A chunk ends just before the byte that completes a trigger, and that byte opens the next chunk
// after the event.
TEST(OrderedDelivery, BytesBeforeEachTriggerGoOutBeforeItsEventInChunks) {
    Recorder r({{">"}}, true);
    r.Arrive("ab>cd>>ef");
    EXPECT_EQ(r.log, "[ab]{1}[>cd]{1}[>]{1}[>ef]");
}

TEST(OrderedDelivery, NestedHoldsKeepEverythingUntilTheLastReleaseThenInOrder) {
    Recorder r({{">"}}, true);
    r.Arrive("a");
    // Held in an optional so that the test can release it in mid-scope.
    std::optional<OrderedDelivery::Hold> outer(r.order);
    r.Arrive("b>c");
    {
        OrderedDelivery::Hold inner(r.order);
        r.Arrive("d");
    }
    EXPECT_EQ(r.log, "[a]");
    EXPECT_EQ(r.order.NextDeadline(), std::nullopt) << "still held by the outer hold";
    outer.reset();
    // Releasing the last hold delivers nothing by itself; it makes delivery due now, and the
    // caller still has to ask for it.
    EXPECT_EQ(r.order.NextDeadline(), r.clock.Now());
    r.order.Deliver();
    EXPECT_EQ(r.log, "[a][b]{1}[>cd]");
}

TEST(OrderedDelivery, AReaderWaitingInANestedLoopIsNotOvertaken) {
    Recorder r({{">"}}, true);
    bool nested = false;
    r.onChunk = [&](const std::string& chunk) {
        // Only the first chunk opens the nested loop; the chunks delivered later pass straight
        // through.
        if (nested || chunk != "one")
            return;
        nested = true;
        // A box in the reader's handler: its event loop reads more and tries to deliver.
        r.Arrive("two>three");
        EXPECT_EQ(r.log, "[one]");
        EXPECT_EQ(r.order.NextDeadline(), std::nullopt);
        r.log += "/box";
    };
    r.Arrive("one");
    EXPECT_EQ(r.log, "[one]/box[two]{1}[>three]") << "the outer delivery carries on by itself";
}

// While a trigger handler runs, the bytes after its event wait for kTriggerWait. After that, bytes
// may go out from a nested loop, but only up to the next trigger, whose event waits until the
// handler returns.
TEST(OrderedDelivery, ABusyTriggerHandlerHoldsDeliveryForTheWaitThenOnlyTheBytesGoOnNested) {
    Recorder r({{">"}}, true);
    bool boxed = false;
    r.onTrigger = [&](uint16_t) {
        if (boxed)
            return;
        boxed = true;
        const auto started = r.clock.Now();
        // The byte that fired the trigger is still undelivered here, so it leads the chunk "[>x]"
        // later.
        r.Arrive("x>y"); // read by the box's event loop
        EXPECT_EQ(r.log, "{1}");
        EXPECT_EQ(r.order.NextDeadline(), started + OrderedDelivery::kTriggerWait);
        // One millisecond short of the wait, a nested Deliver must still do nothing.
        r.clock.Advance(OrderedDelivery::kTriggerWait - 1ms);
        r.order.Deliver();
        EXPECT_EQ(r.log, "{1}");
        r.clock.Advance(1ms);
        EXPECT_EQ(r.order.NextDeadline(), r.clock.Now());
        r.order.Deliver();
        EXPECT_EQ(r.log, "{1}[>x]") << "the next prompt waits for this handler";
        EXPECT_EQ(r.order.NextDeadline(), std::nullopt) << "nothing to do until it returns";
        r.Arrive(">z"); // prompts keep coming while the box stays open
        r.clock.Advance(10s);
        r.order.Deliver();
        EXPECT_EQ(r.log, "{1}[>x]");
        r.log += "/box";
    };
    r.Arrive(">");
    // When the handler returns, the outer Deliver raises the waiting events in stream order
    // without another call.
    EXPECT_EQ(r.log, "{1}[>x]/box{1}[>y]{1}[>z]");
    EXPECT_EQ(r.order.NextDeadline(), std::nullopt);
}

TEST(OrderedDelivery, AThrowingTriggerHandlerEndsItsEventSoTheNextIsRaisedAtOnce) {
    Recorder r({{">"}}, true);
    bool thrown = false;
    r.onTrigger = [&](uint16_t) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("handler");
        }
    };
    // Queued without delivery, so that the throw happens inside the checked Deliver call.
    r.order.Receive(">>", 2);
    EXPECT_THROW(r.order.Deliver(), std::runtime_error);
    // The platform's error box is shown after the handler: delivery goes on inside it.
    EXPECT_EQ(r.order.NextDeadline(), r.clock.Now());
    r.order.Deliver();
    EXPECT_EQ(r.log, "{1}[>]{1}[>]");
}

TEST(OrderedDelivery, AThrowingCallbackLosesNothingAndHandsNothingTwice) {
    Recorder r({{">"}}, true);
    // Two throws in a fixed order: the first chunk takes the count from 2 to 1 and throws, then
    // the trigger takes it to 0 and throws. From then on both callbacks just return.
    int throws = 2;
    r.onChunk = [&](const std::string&) {
        if (throws > 0 && --throws == 1)
            throw std::runtime_error("reader");
    };
    r.onTrigger = [&](uint16_t) {
        if (throws > 0 && --throws == 0)
            throw std::runtime_error("handler");
    };
    r.order.Receive("ab>cd", 5);
    EXPECT_THROW(r.order.Deliver(), std::runtime_error);
    // The chunk was in the log before its callback threw, so it counts as handed out and must not
    // come again.
    EXPECT_EQ(r.log, "[ab]");
    EXPECT_THROW(r.order.Deliver(), std::runtime_error);
    EXPECT_EQ(r.log, "[ab]{1}");
    // A hold left over from the exception would block the next Deliver for good.
    EXPECT_FALSE(r.order.Held());
    r.order.Deliver();
    EXPECT_EQ(r.log, "[ab]{1}[>cd]");
}

// The "O" has already gone out when the match is forgotten, so the "K" that follows is plain text.
// A fresh "OK" still fires, before its last byte.
TEST(OrderedDelivery, ForgettingMatchesDropsAPartialTriggerButNoBytes) {
    Recorder r({{"OK"}}, true);
    r.Arrive("xO");
    r.order.ForgetMatches();
    r.Arrive("K");
    EXPECT_EQ(r.log, "[xO][K]");
    r.Arrive("OK");
    EXPECT_EQ(r.log, "[xO][K][O]{1}[K]");
}

} // namespace
