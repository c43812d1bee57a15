/*
 * Checks how long an answer from the line counts as still due, and that work put off meanwhile
 * runs when the wait is over. A send makes an answer due; each send or arrival moves the settling
 * time to 2 ms later, but no further than 100 ms after the first send. AfterAnswer objects follow
 * an AnswerWait and hand it work, which runs at once if nothing is due and otherwise at a
 * successful Settle or at End. Time comes from a ManualClock, so no test sleeps and each instant
 * is exact.
 */
#include "AnswerWait.h"
#include "Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Event {
    enum Kind { Sent, Arrived, Settle, End } kind;
    // The gaps add up: Sent at 0 ms, then Arrived after 50 ms and again after 49 ms, puts the last
    // arrival at 99 ms. Its 2 ms would end at 101, so the row expects the cut at 100.
    milliseconds after; // since the previous event
};

struct Row {
    const char* name;
    std::vector<Event> events;
    bool due;                                // afterwards
    // Left empty in the rows that end with nothing due, since a wait that is over has no settling
    // time.
    std::optional<milliseconds> settlesAt{}; // since the first event
};

// clang-format off
const Row kRows[] = {
    {"nothing sent",                       {},                                                 false},
    {"bytes with nothing sent",            {{Event::Arrived, 0ms}},                            false},
    {"a send makes an answer due",         {{Event::Sent, 0ms}},                               true, 2ms},
    {"bytes keep it due",                  {{Event::Sent, 0ms}, {Event::Arrived, 1ms}},        true, 3ms},
    {"a second send keeps the first start",{{Event::Sent, 0ms}, {Event::Sent, 1ms}},           true, 3ms},
    {"quiet line settles",                 {{Event::Sent, 0ms}, {Event::Settle, 2ms}},         false},
    {"an early alarm changes nothing",     {{Event::Sent, 0ms}, {Event::Arrived, 1ms},
                                            {Event::Settle, 1ms}},                             true, 3ms},
    {"a late alarm settles",               {{Event::Sent, 0ms}, {Event::Settle, 50ms}},        false},
    {"a closed line ends it",              {{Event::Sent, 0ms}, {Event::End, 0ms}},            false},
    {"after the end a send starts anew",   {{Event::Sent, 0ms}, {Event::End, 0ms},
                                            {Event::Sent, 10ms}},                              true, 12ms},
    {"a stream is cut at the longest",     {{Event::Sent, 0ms}, {Event::Arrived, 50ms},
                                            {Event::Arrived, 49ms}},                           true, 100ms},
    {"the cut settles it",                 {{Event::Sent, 0ms}, {Event::Arrived, 50ms},
                                            {Event::Arrived, 49ms}, {Event::Settle, 1ms}},     false},
};
// clang-format on

TEST(AnswerWaitTest, DueAndSettlingTime) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        // Times are compared as distances from here, so the rows do not depend on where the clock
        // begins.
        const milliseconds start = clock.Now();
        AnswerWait wait;
        for (const Event& e : row.events) {
            // The clock moves before the event is delivered, so the event happens at the end of
            // its gap. Passing the settling time alone ends nothing; only a Settle or End event
            // does.
            clock.Advance(e.after);
            switch (e.kind) {
            case Event::Sent:
                wait.Sent(clock.Now());
                break;
            case Event::Arrived:
                wait.Arrived(clock.Now());
                break;
            case Event::Settle:
                wait.Settle(clock.Now());
                break;
            case Event::End:
                wait.End();
                break;
            }
        }
        EXPECT_EQ(wait.Due(), row.due);
        const std::optional<milliseconds> at = wait.SettlesAt();
        // A mismatch stops the whole test, later rows included, because the lines below would read
        // an optional that has no value.
        ASSERT_EQ(at.has_value(), row.settlesAt.has_value());
        if (at) {
            EXPECT_EQ(*at - start, *row.settlesAt);
        }
    }
}

TEST(AnswerWaitTest, WorkWaitsForTheEndInTheOrderFirstPutOffWithTheLatestOfEach) {
    ManualClock clock;
    AnswerWait wait;
    // They start to follow as label, status, title but are expected to run as status, label,
    // title, which shows that the order comes from the first put-off and not from Follow.
    AfterAnswer label, status, title;
    for (AfterAnswer* a : {&label, &status, &title})
        a->Follow(&wait);
    std::string ran;
    label.Run([&] { ran += "label1 "; });
    EXPECT_EQ(ran, "label1 ") << "nothing due: at once";

    wait.Sent(clock.Now());
    status.Run([&] { ran += "status "; });
    label.Run([&] { ran += "label2 "; });
    title.Run([&] { ran += "title "; });
    // Replaces label2, which never runs, yet keeps the place label took before title.
    label.Run([&] { ran += "label3 "; });
    EXPECT_EQ(ran, "label1 ");
    EXPECT_TRUE(label.Waiting());
    clock.Advance(1ms);
    // One millisecond after the send is too early: Settle answers false and runs nothing. At 2 ms
    // it answers true and runs the waiting work.
    EXPECT_FALSE(wait.Settle(clock.Now()));
    EXPECT_EQ(ran, "label1 ");
    clock.Advance(1ms);
    EXPECT_TRUE(wait.Settle(clock.Now()));
    EXPECT_EQ(ran, "label1 status label3 title ");
    EXPECT_FALSE(label.Waiting());

    wait.Sent(clock.Now());
    status.Run([&] { ran += "again "; });
    // End needs no time to pass; it runs what is waiting at once, as a Settle in time does.
    wait.End();
    EXPECT_EQ(ran, "label1 status label3 title again ");
}

TEST(AnswerWaitTest, WorkThatSendsWaitsForTheNextEnd) {
    ManualClock clock;
    AnswerWait wait;
    AfterAnswer first, second;
    first.Follow(&wait);
    second.Follow(&wait);
    std::string ran;
    wait.Sent(clock.Now());
    first.Run([&] {
        ran += "first ";
        // This send comes while End is running the work, so an answer is due again and the next
        // line's work must wait. If the running End picked it up too, "second" would come before
        // the new answer was over.
        wait.Sent(clock.Now());
        second.Run([&] { ran += "second "; });
    });
    wait.End();
    EXPECT_EQ(ran, "first ");
    EXPECT_TRUE(wait.Due());
    wait.End();
    EXPECT_EQ(ran, "first second ");
}

TEST(AnswerWaitTest, EitherSideMayGoFirst) {
    ManualClock clock;
    std::string ran;
    {
        AnswerWait wait;
        auto gone = std::make_unique<AfterAnswer>();
        AfterAnswer kept;
        gone->Follow(&wait);
        kept.Follow(&wait);
        wait.Sent(clock.Now());
        gone->Run([&] { ran += "gone "; });
        kept.Run([&] { ran += "kept "; });
        // The follower goes while its work is waiting. The work must go with it, and the other
        // follower's must still run.
        gone.reset();
        wait.End();
        EXPECT_EQ(ran, "kept ");
    }
    // Declared outside the block so that it outlives the wait it follows. The wait's end of life
    // drops the waiting work without running it and leaves the follower with none, after which Run
    // acts at once.
    AfterAnswer survivor;
    {
        AnswerWait wait;
        survivor.Follow(&wait);
        wait.Sent(clock.Now());
        survivor.Run([&] { ran += "dropped "; });
    }
    EXPECT_EQ(survivor.Followed(), nullptr);
    EXPECT_FALSE(survivor.Waiting());
    survivor.Run([&] { ran += "at once "; });
    EXPECT_EQ(ran, "kept at once ");
}

TEST(AnswerWaitTest, WorkDestroyingAnotherFollowerWhileTheEndRunsSkipsIt) {
    ManualClock clock;
    AnswerWait wait;
    AfterAnswer first;
    auto second = std::make_unique<AfterAnswer>();
    first.Follow(&wait);
    second->Follow(&wait);
    std::string ran;
    wait.Sent(clock.Now());
    first.Run([&] {
        ran += "first ";
        // Destroys a follower whose turn is next in the same End. End must notice that it is gone,
        // or it would call into a destroyed object.
        second.reset();
    });
    second->Run([&] { ran += "second "; });
    wait.End();
    EXPECT_EQ(ran, "first ");
}

TEST(AnswerWaitTest, FollowingAnotherWaitRunsTheKeptWorkByTheNewOne) {
    ManualClock clock;
    AnswerWait quiet, busy;
    AfterAnswer work;
    work.Follow(&busy);
    busy.Sent(clock.Now());
    std::string ran;
    work.Run([&] { ran += "work "; });
    // Nothing is due on the new wait, so the kept work runs during Follow itself. The old wait
    // must have let go of it, or busy.End() below would run it a second time.
    work.Follow(&quiet);
    EXPECT_EQ(ran, "work ");
    busy.End();
    EXPECT_EQ(ran, "work ");
}

} // namespace
