/*
 * Drives a TTimer on a clock that moves only when a test advances it, so expiry times can be
 * compared exactly; one further run uses Qt's real timers and checks loose lower bounds.
 * SteppedTimer ties the timer to its scheduler and logs each expiry as milliseconds since
 * construction. Tests switch the timer or change its interval, advance the clock and compare the
 * log. A test that sets its own OnTimer replaces that logging.
 */
#include "Scheduler.h"
#include "Support.h"
#include "Timer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <stdexcept>
#include <vector>

namespace {
// A timer on a manual clock, recording when (ms from the start) it fired.
struct SteppedTimer {
    SteppedTimer(bool enabled, int interval) : timer(nullptr, enabled, interval) {
        timer.SetScheduler(scheduler);
        start = scheduler.GetClock().Now();
        // The handler captures this, so a SteppedTimer has to stay where it was built.
        timer.OnTimer = [this] { at.push_back((scheduler.GetClock().Now() - start).count()); };
    }
    // Declared before the timer and so destroyed after it: the timer never outlives the scheduler
    // it was given.
    ManualScheduler scheduler;
    TTimer timer;
    std::chrono::milliseconds start;
    std::vector<int64_t> at;
};
} // namespace

TEST(TTimer, OnQtTimersEnablingStartsAFullIntervalAndRepeats) {
    TTimer timer(nullptr, false, 100);
    std::vector<qint64> at;
    QElapsedTimer clock;
    timer.OnTimer = [&] { at.push_back(clock.elapsed()); };
    clock.start();
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return at.size() >= 2; }));
    EXPECT_GE(at[0], 95);
    EXPECT_GE(at[1], 195);
}

TEST(TTimer, EnablingStartsAFullIntervalAndRepeats) {
    SteppedTimer t(false, 100);
    t.scheduler.Advance(150ms);
    EXPECT_TRUE(t.at.empty()); // disabled by design
    t.timer.SetEnabled(true);
    t.scheduler.Advance(350ms);
    // Enabled at 150, so the first expiry is at 150 + 100 = 250; the clock stops at 500, short of
    // 550.
    EXPECT_EQ(t.at, (std::vector<int64_t>{250, 350, 450}));
}

TEST(TTimer, SettingTheValueItHasChangesNothing) {
    SteppedTimer t(false, 200);
    t.timer.SetEnabled(true);
    t.scheduler.Advance(120ms);
    t.timer.SetEnabled(true); // no restart
    t.timer.SetInterval(200); // no restart
    t.scheduler.Advance(200ms);
    // A restart at 120 would have logged 320, the very time at which the clock stops, instead of
    // 200.
    EXPECT_EQ(t.at, (std::vector<int64_t>{200})); // counted from the first enabling
}

TEST(TTimer, ANewIntervalWhileEnabledRestartsTheCount) {
    SteppedTimer t(false, 200);
    t.timer.SetEnabled(true);
    t.scheduler.Advance(150ms);
    t.timer.SetInterval(300);
    t.scheduler.Advance(1000ms);
    EXPECT_EQ(t.at, (std::vector<int64_t>{450, 750, 1050})); // 150 ms + a full 300 ms, then on
}

TEST(TTimer, DisabledOrZeroIntervalNeverFires) {
    SteppedTimer t(true, 0);
    t.scheduler.Advance(100ms);
    // Enabled with 50 ms for a moment, but no time passes before it is switched off.
    t.timer.SetInterval(50);
    t.timer.SetEnabled(false);
    t.scheduler.Advance(150ms);
    t.timer.SetInterval(0);
    t.timer.SetEnabled(true);
    t.scheduler.Advance(1000ms);
    EXPECT_TRUE(t.at.empty());
}

TEST(TTimer, SwitchedOffInItsOwnHandlerItStaysOff) {
    SteppedTimer t(true, 100);
    t.timer.OnTimer = [&] {
        t.at.push_back((t.scheduler.GetClock().Now() - t.start).count());
        t.timer.SetEnabled(false);
    };
    t.scheduler.Advance(1000ms);
    EXPECT_EQ(t.at, (std::vector<int64_t>{100}));
}

TEST(TTimer, AnExceptionInTheHandlerIsShownAndTheTimerGoesOn) {
    BoxWatcher watcher(10ms);
    SteppedTimer t(true, 50);
    int count = 0;
    t.timer.OnTimer = [&] {
        if (++count == 1)
            throw std::runtime_error("Timer handler failed");
    };
    t.scheduler.Advance(150ms); // the box is answered by the watcher inside the first expiry
    // Expiries at 50, 100 and 150; the first is counted before it throws.
    EXPECT_EQ(count, 3);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
    EXPECT_EQ(watcher.boxes[0].text, "Timer handler failed.");
}
