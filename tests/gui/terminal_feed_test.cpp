// The panel's feed with no widget: received batches in any split give the same screen and the
// same capture file; the capture calls and their file; the line's loss closes the capture;
// showing is batched.

#include "Support.h"

#include "AnswerWait.h"
#include "ArrowCharacters.h"
#include "Exceptions.h"
#include "Scheduler.h"
#include "TerminalFeed.h"
#include "TtyEmulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string Shown(const TtyScreen& screen) {
    std::string cells;
    for (int row = 0; row < TtyScreen::kBufferRows; ++row)
        cells += screen.RowText(row);
    return cells + "@" + std::to_string(screen.CursorRow()) + "," +
           std::to_string(screen.CursorCol()) + (screen.WrapPending() ? "+" : "");
}

class TerminalFeedTest : public ::testing::Test {
protected:
    TerminalFeedTest() {
        emulator.OnProcessChar = ArrowsFor16And17;
        feed.SetEmulator(&emulator);
        feed.SetScheduler(time);
        feed.OnShow = [this] { ++shows; };
    }

    std::string WinName(const std::string& base) const { return prefix.WinDir("Data\\" + base); }
    std::string HostName(const std::string& base) const { return prefix.HostDir("Data/" + base); }
    std::string Row(int screenRow) const {
        const std::string_view row =
            emulator.Screen().RowText(TtyScreen::kHistoryRows + screenRow - 1);
        return std::string(row.substr(0, row.find_last_not_of(' ') + 1));
    }

    ManualScheduler time; // outlives the feed
    TestPrefix prefix;
    BoxWatcher watcher;
    const std::string name = prefix.WinDir("Data\\feed.cap");
    const std::string file = prefix.HostDir("Data/feed.cap");
    TAdTTYEmulator emulator;
    TerminalFeed feed;
    int shows = 0;
};

// Whatever the reads make of the stream, in two chunks worked on together or one after the
// other, the screen is the one the whole stream gives and the file holds the stream unchanged.
TEST_F(TerminalFeedTest, EveryTwoChunkSplitGivesTheSameScreenAndCapture) {
    const std::string stream =
        "CR1\r\n\x10 ok \x11\r\n" + std::string(85, 'w') + "\b\bX\tT\r\n\x01\x7f\xe9\xff\nend\a";
    TAdTTYEmulator reference;
    reference.OnProcessChar = ArrowsFor16And17;
    reference.Process(stream.data(), stream.size());
    const std::string expected = Shown(reference.Screen());
    for (size_t split = 0; split <= stream.size(); ++split) {
        for (const bool workedOnBetween : {false, true}) {
            TAdTTYEmulator splitEmulator;
            splitEmulator.OnProcessChar = ArrowsFor16And17;
            TerminalFeed splitFeed;
            splitFeed.SetEmulator(&splitEmulator);
            splitFeed.SetCaptureFile(name);
            splitFeed.SetCapture(cmOn);
            splitFeed.PortData(stream.data(), split);
            if (workedOnBetween)
                splitFeed.ProcessQueue();
            splitFeed.PortData(stream.data() + split, stream.size() - split);
            splitFeed.ProcessQueue();
            EXPECT_EQ(Shown(splitEmulator.Screen()), expected) << "split at " << split;
            splitFeed.SetCapture(cmOff);
            EXPECT_EQ(ReadFile(file), stream) << "split at " << split;
        }
    }
}

TEST_F(TerminalFeedTest, QueuedBytesAreWorkedOnFromTheEventLoop) {
    feed.PortData("abc", 3);
    EXPECT_EQ(emulator.Screen().CursorCol(), 1);
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(emulator.Screen().RowText(TtyScreen::kHistoryRows).substr(0, 3), "abc");
}

// The file has each batch in the call that hands it over, while the screen still waits for the
// answer to the port's command: a program ended then has lost nothing it was handed.
TEST_F(TerminalFeedTest, EachBatchIsInTheFileAsItIsHandedOverWhileTheScreenWaitsForTheAnswer) {
    AnswerWait answer;
    feed.ShowAfterAnswer(&answer);
    const uint64_t changes = emulator.Screen().ChangeCount();
    feed.SetCaptureFile(name);
    feed.SetCapture(cmOn);
    answer.Sent(time.GetClock().Now());
    feed.PortSent();
    feed.PortData("answer\r\n", 8);
    feed.PortData(">", 1);
    EXPECT_EQ(ReadFile(file), "answer\r\n>");
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(emulator.Screen().ChangeCount(), changes) << "the screen waits for the answer";
    EXPECT_EQ(shows, 0);
    answer.End();
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(emulator.Screen().RowText(TtyScreen::kHistoryRows).substr(0, 6), "answer");
    EXPECT_EQ(shows, 1) << "the batch after the send is shown at once";
}

// Told of bytes as they are read, ahead of a hand-over that waits (a handler's box): they are
// in the file at once and not written again when handed over; those after the capture's end are
// taken back from the file; bytes read while earlier ones wait unwritten keep their order.
TEST_F(TerminalFeedTest, BytesReadAheadOfTheirHandOverAreInTheFileInOrder) {
    feed.PortJoined();
    feed.PortReceived("one>", 4); // capture off: not written
    feed.PortData("one", 3);
    feed.SetCaptureFile(name);
    feed.SetCapture(cmOn);       // by the prompt's step
    feed.PortReceived("two", 3); // the prompt's byte waits unwritten: so does this
    EXPECT_EQ(ReadFile(file), "");
    feed.PortData(">", 1);
    feed.PortData("two", 3);
    EXPECT_EQ(ReadFile(file), ">two");

    feed.PortReceived("reply\r\n>after", 13); // read while the hand-over is held
    EXPECT_EQ(ReadFile(file), ">tworeply\r\n>after");
    feed.PortData("reply\r\n", 7);
    EXPECT_EQ(ReadFile(file), ">tworeply\r\n>after");
    feed.SetCapture(cmOff); // the prompt's step ends the capture
    EXPECT_EQ(ReadFile(file), ">tworeply\r\n");
    feed.PortData(">after", 6);
    EXPECT_EQ(ReadFile(file), ">tworeply\r\n");
    feed.ProcessQueue();
    EXPECT_EQ(emulator.Screen().RowText(TtyScreen::kHistoryRows).substr(0, 12), "one>tworeply")
        << "the screen shows what was handed over, captured or not";
}

TEST_F(TerminalFeedTest, CaptureOnTwiceDoesNotEmptyTheFileAgain) {
    WriteFile(HostName("twice.txt"), "older run");
    feed.SetCaptureFile(WinName("twice.txt"));
    feed.SetCapture(cmOn);
    EXPECT_EQ(ReadFile(HostName("twice.txt")), "");
    feed.PortData("kept", 4);
    feed.SetCapture(cmOn);
    feed.SetCapture(cmAppend);
    feed.SetCaptureFile(WinName("twice.txt"));
    EXPECT_EQ(feed.Capture(), cmOn);
    feed.PortData("+more", 5);
    EXPECT_EQ(ReadFile(HostName("twice.txt")), "kept+more");
}

TEST_F(TerminalFeedTest, CaptureIsHeldExclusivelyWhileOn) {
    feed.SetCaptureFile(WinName("held.txt"));
    feed.SetCapture(cmOn);
    ::CaptureFile other;
    EXPECT_THROW(other.Create(HostName("held.txt")), EInOutError);
    feed.SetCapture(cmOff);
    EXPECT_EQ(feed.Capture(), cmOff);
    EXPECT_FALSE(feed.CaptureFileOpen());
    other.Create(HostName("held.txt"));
    EXPECT_TRUE(other.IsOpen());
    feed.SetCapture(cmOff); // off twice: nothing
    EXPECT_EQ(feed.Capture(), cmOff);
}

TEST_F(TerminalFeedTest, ANewNameWhileOnClosesTheOldFileAndCreatesTheNewOne) {
    feed.SetCaptureFile(WinName("first.txt"));
    feed.SetCapture(cmOn);
    feed.PortData("1", 1);
    WriteFile(HostName("second.txt"), "stale");
    feed.SetCaptureFile(WinName("second.txt"));
    EXPECT_EQ(feed.Capture(), cmOn);
    EXPECT_EQ(feed.CaptureFile(), WinName("second.txt"));
    EXPECT_EQ(ReadFile(HostName("second.txt")), "");
    feed.PortData("2", 1);
    EXPECT_EQ(ReadFile(HostName("first.txt")), "1");
    EXPECT_EQ(ReadFile(HostName("second.txt")), "2");
    ::CaptureFile other;
    other.Create(HostName("first.txt")); // released
}

TEST_F(TerminalFeedTest, ANewNameWhileOffIsOnlyStored) {
    feed.SetCaptureFile(WinName("later.txt"));
    EXPECT_EQ(feed.Capture(), cmOff);
    EXPECT_FALSE(std::filesystem::exists(HostName("later.txt")));
}

TEST_F(TerminalFeedTest, AppendContinuesTheFileAndBecomesOn) {
    WriteFile(HostName("append.txt"), "before|");
    feed.SetCaptureFile(WinName("append.txt"));
    feed.SetCapture(cmAppend);
    EXPECT_EQ(feed.Capture(), cmOn);
    feed.PortData("after", 5);
    EXPECT_EQ(ReadFile(HostName("append.txt")), "before|after");
}

TEST_F(TerminalFeedTest, FileThatCannotBeCreatedRaisesAndLeavesCaptureOnWithoutAFile) {
    feed.SetCaptureFile(prefix.WinDir("NoSuchDir\\Vantrel.1.2.txt"));
    try {
        feed.SetCapture(cmOn);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        // Where C:\ leads, as the operator finds it.
        EXPECT_EQ(e.Message(), "Cannot create file \"" + prefix.Path() +
                                   "/drive_c/NoSuchDir/Vantrel.1.2.txt\". " +
                                   std::strerror(ENOENT));
    }
    EXPECT_EQ(feed.Capture(), cmOn);
    EXPECT_FALSE(feed.CaptureFileOpen());
    std::filesystem::create_directories(prefix.HostDir("NoSuchDir"));
    feed.SetCapture(cmOn); // no second attempt
    EXPECT_FALSE(feed.CaptureFileOpen());
    feed.PortData("shown", 5);
    feed.ProcessQueue();
    EXPECT_EQ(Row(1), "shown");
    EXPECT_FALSE(std::filesystem::exists(prefix.HostDir("NoSuchDir/Vantrel.1.2.txt")));
    feed.SetCapture(cmOff);
    EXPECT_EQ(feed.Capture(), cmOff);
}

TEST_F(TerminalFeedTest, EmptyNameCapturesToTheDefaultFile) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(prefix.Path());
    feed.SetCaptureFile("");
    feed.SetCapture(cmOn);
    EXPECT_EQ(feed.CaptureFile(), "APROTERM.CAP");
    EXPECT_TRUE(std::filesystem::exists(prefix.Path() + "/APROTERM.CAP"));
    feed.SetCapture(cmOff);
    std::filesystem::current_path(before);
}

// Capture switched off while a batch waits for the emulator: the file has it, and the screen
// still shows it.
TEST_F(TerminalFeedTest, SwitchingOffWritesWhatThePanelHasNotShownYet) {
    feed.SetCaptureFile(WinName("tail.txt"));
    feed.SetCapture(cmOn);
    feed.PortData("last words", 10);
    feed.SetCapture(cmOff);
    EXPECT_EQ(ReadFile(HostName("tail.txt")), "last words");
    EXPECT_EQ(Row(1), "");
    feed.ProcessQueue();
    EXPECT_EQ(Row(1), "last words");
    EXPECT_EQ(ReadFile(HostName("tail.txt")), "last words");
}

TEST_F(TerminalFeedTest, LineLostClosesTheCaptureWithWhatWasQueuedAndNamesTheFile) {
    feed.SetCaptureFile(name);
    feed.SetCapture(cmOn);
    feed.PortData("before", 6);
    // The Windows name, then where the file is on this computer.
    EXPECT_EQ(feed.LineLost(), "\rThe capture was saved as " + name + " (" +
                                   std::filesystem::canonical(file).string() + ").");
    EXPECT_EQ(feed.Capture(), cmOff);
    EXPECT_EQ(ReadFile(file), "before");
    feed.PortData("after", 5);
    feed.ProcessQueue();
    EXPECT_EQ(ReadFile(file), "before");
    EXPECT_EQ(feed.LineLost(), ""); // capture off: nothing to say
}

TEST_F(TerminalFeedTest, LineLostWithoutAFileClosesCaptureAndAddsNothing) {
    feed.SetCaptureFile(prefix.WinDir("Missing\\feed.cap"));
    EXPECT_THROW(feed.SetCapture(cmOn), EInOutError);
    EXPECT_EQ(feed.Capture(), cmOn);
    EXPECT_EQ(feed.LineLost(), "");
    EXPECT_EQ(feed.Capture(), cmOff);
}

TEST_F(TerminalFeedTest, CapturedBytesQueuedAtTheEndStillReachTheFile) {
    {
        TerminalFeed ending;
        ending.SetCaptureFile(name);
        ending.SetCapture(cmOn);
        ending.PortData("last words", 10);
    }
    EXPECT_EQ(ReadFile(file), "last words");
}

// The feed opens no box: a failed write goes to its owner, once per file, from the event loop.
TEST_F(TerminalFeedTest, AFailedWriteIsToldToTheOwnerOnceAndTheScreenGoesOn) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::vector<std::string> told;
    feed.OnWriteError = [&](const std::string& message) { told.push_back(message); };
    feed.SetCaptureFile("\\dev\\full");
    feed.SetCapture(cmAppend);
    ASSERT_TRUE(feed.CaptureFileOpen());
    feed.PortData("one\r\n", 5);
    feed.ProcessQueue();
    EXPECT_TRUE(told.empty()) << "not while the batch is worked on";
    ASSERT_TRUE(WaitForQueuedCalls());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::string("Cannot write to file \"/dev/full\". ") + std::strerror(ENOSPC));
    feed.PortData("two\r\n", 5);
    feed.ProcessQueue();
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(emulator.Screen().RowText(TtyScreen::kHistoryRows + 1).substr(0, 3), "two");
    EXPECT_TRUE(watcher.boxes.empty());
}

// Shown at most every tenth of a second, or at the next tick once more than 200 bytes wait;
// the batch after the port sent is shown at once; a quiet tick ends the ticking.
TEST_F(TerminalFeedTest, ShowingIsBatchedExceptRightAfterThePortSent) {
    feed.PortData("first", 5);
    feed.ProcessQueue();
    EXPECT_EQ(shows, 0);
    time.Advance(100ms); // not more than a tenth since the last showing
    EXPECT_EQ(shows, 0);
    time.Advance(100ms);
    EXPECT_EQ(shows, 1);

    const std::string many(201, 'x');
    feed.PortData(many.data(), many.size());
    feed.ProcessQueue();
    EXPECT_EQ(shows, 1);
    time.Advance(100ms);
    EXPECT_EQ(shows, 2);

    time.Advance(100ms); // quiet: nothing changed
    EXPECT_EQ(shows, 2);
    EXPECT_FALSE(time.NextDue().has_value());

    feed.PortSent();
    feed.PortData("answer", 6);
    feed.ProcessQueue();
    EXPECT_EQ(shows, 3);
    feed.PortData("more", 4);
    feed.ProcessQueue();
    EXPECT_EQ(shows, 3); // only the batch right after the send
}

} // namespace
