/*
 * Steps a manual scheduler and clock by hand and checks which alarms fire, in what order and at
 * what reading. Alarms made through the fixture append their letter and the elapsed milliseconds
 * to one shared log, so a single string comparison covers order and time together.
 */
#include "Scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
using namespace std::chrono_literals;

struct Fixture {
    ManualScheduler s;
    std::string log;
    std::unique_ptr<Scheduler::Alarm> Alarm(char name) {
        return s.NewAlarm([this, name] {
            log += name;
            log += std::to_string((s.GetClock().Now() - start).count()) + " ";
        });
    }
    // Has to stay below s: members are initialised in declaration order, and this one reads the
    // clock of s.
    std::chrono::milliseconds start = s.GetClock().Now();
};
} // namespace

TEST(ManualScheduler, FiresDueAlarmsInTimeOrderAtTheirDueTimes) {
    Fixture f;
    auto a = f.Alarm('a');
    auto b = f.Alarm('b');
    auto c = f.Alarm('c');
    a->Start(300ms);
    b->Start(100ms);
    c->Start(100ms); // same time: armed later, fires later
    EXPECT_EQ(f.s.NextDue(), f.start + 100ms);
    EXPECT_EQ(a->Remaining(), 300ms);
    // b and c log 100, not 299, because the clock stands at an alarm's due time while its callback
    // runs.
    f.s.Advance(299ms);
    EXPECT_EQ(f.log, "b100 c100 ");
    EXPECT_TRUE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(b->Remaining(), 0ms);
    f.s.Advance(1ms);
    EXPECT_EQ(f.log, "b100 c100 a300 ");
    EXPECT_EQ(f.s.GetClock().Now(), f.start + 300ms);
}

TEST(ManualScheduler, AlarmsArmedRestartedOrStoppedByACallbackWithinTheSpan) {
    Fixture f;
    auto a = f.Alarm('a');
    auto b = f.Alarm('b');
    std::unique_ptr<Scheduler::Alarm> repeat;
    repeat = f.s.NewAlarm([&] {
        f.log += "r ";
        repeat->Start(100ms);
        b->Stop();
        a->Start(50ms); // rearming replaces the earlier due time
    });
    a->Start(1000ms);
    b->Start(150ms);
    repeat->Start(100ms);
    // At 100 the repeat stops b and moves a to 150; at 200 it moves a to 250, which is 10 past the
    // end at 240.
    f.s.Advance(240ms);
    EXPECT_EQ(f.log, "r a150 r ");
    EXPECT_TRUE(a->Active());
    EXPECT_EQ(a->Remaining(), 10ms);
}

TEST(ManualScheduler, ACallbackMayDestroyItsAlarmOrAdvanceTheClockNested) {
    Fixture f;
    std::unique_ptr<Scheduler::Alarm> self;
    self = f.s.NewAlarm([&] { self.reset(); });
    self->Start(10ms);
    auto later = f.Alarm('l');
    later->Start(500ms);
    auto nester = f.s.NewAlarm([&] { f.s.Advance(1000ms); }); // a box's own event loop
    nester->Start(20ms);
    // The nested call starts at 20 and runs on to 1020, firing later at 500 on the way. The outer
    // call was to end at 30 and must not set the clock back.
    f.s.Advance(30ms);
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(f.log, "l500 ");
    EXPECT_EQ(f.s.GetClock().Now(), f.start + 1020ms);
}

TEST(ManualClock, WaitUntilPassesTheTimeAtOnce) {
    ManualClock clock;
    const auto start = clock.Now();
    clock.WaitUntil(start + 330ms);
    EXPECT_EQ(clock.Now(), start + 330ms);
    clock.WaitUntil(start); // never backwards
    EXPECT_EQ(clock.Now(), start + 330ms);
}
