#include "Timer.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {
struct Fired {
    std::vector<qint64> at;
    QElapsedTimer clock;
};
} // namespace

TEST(TTimer, EnablingStartsAFullIntervalAndRepeats) {
    TTimer timer(nullptr, false, 100);
    Fired fired;
    fired.clock.start();
    timer.OnTimer = [&] { fired.at.push_back(fired.clock.elapsed()); };
    Pump(150ms);
    EXPECT_TRUE(fired.at.empty()); // disabled by design
    fired.clock.restart();
    timer.SetEnabled(true);
    Pump(350ms);
    ASSERT_GE(fired.at.size(), 3u);
    EXPECT_GE(fired.at[0], 95);
    EXPECT_GE(fired.at[1], 195);
}

TEST(TTimer, SettingTheValueItHasChangesNothing) {
    TTimer timer(nullptr, false, 200);
    Fired fired;
    timer.OnTimer = [&] { fired.at.push_back(fired.clock.elapsed()); };
    fired.clock.start();
    timer.SetEnabled(true);
    Pump(120ms);
    timer.SetEnabled(true);   // no restart
    timer.SetInterval(200);   // no restart
    WaitUntil([&] { return !fired.at.empty(); }, 500ms);
    ASSERT_FALSE(fired.at.empty());
    EXPECT_LT(fired.at[0], 290); // counted from the first enabling, not from 120 ms
}

TEST(TTimer, ANewIntervalWhileEnabledRestartsTheCount) {
    TTimer timer(nullptr, false, 200);
    Fired fired;
    timer.OnTimer = [&] { fired.at.push_back(fired.clock.elapsed()); };
    fired.clock.start();
    timer.SetEnabled(true);
    Pump(150ms);
    timer.SetInterval(300);
    WaitUntil([&] { return !fired.at.empty(); }, 800ms);
    ASSERT_FALSE(fired.at.empty());
    EXPECT_GE(fired.at[0], 440); // 150 ms + a full 300 ms
}

TEST(TTimer, DisabledOrZeroIntervalNeverFires) {
    TTimer timer(nullptr, true, 0);
    int count = 0;
    timer.OnTimer = [&] { ++count; };
    Pump(100ms);
    timer.SetInterval(50);
    timer.SetEnabled(false);
    Pump(150ms);
    EXPECT_EQ(count, 0);
}

TEST(TTimer, AnExceptionInTheHandlerIsShownAndTheTimerGoesOn) {
    BoxWatcher watcher(10ms);
    TTimer timer(nullptr, true, 50);
    int count = 0;
    timer.OnTimer = [&] {
        if (++count == 1)
            throw std::runtime_error("Timer handler failed");
    };
    ASSERT_TRUE(WaitUntil([&] { return count >= 3; }, 2000ms));
    ASSERT_GE(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
    EXPECT_EQ(watcher.boxes[0].text, "Timer handler failed.");
}
