/*
 * Feeds instrument replies through a port on a pseudo-terminal into TApdDataPacket watchers and
 * checks what they cut out, in which order, and when they switch off. The fixture sets up four
 * watchers from the program's table on one port, next to a plain reader whose byte count tells a
 * test when its text has gone through. Watcher handlers and the prompt event append to one log,
 * with a letter for each source, so their order is compared as a string. The closing tests cover
 * destruction order and the window's own watchers.
 */
#include "Application.h"
#include "ComPort.h"
#include "DataPacket.h"
#include "Exceptions.h"
#include "FormFixture.h"
#include "QtScheduler.h"
#include "ReplyWatchers.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Arrivals : PortReader {
    std::string text;
    void PortData(const char* data, size_t size) override { text.append(data, size); }
};

class DataPacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix.LinkCom(1, peer.SlavePath());
        port.ComNumber = 1;
        port.Baud = 9600;
        // The program's own table, in its order.
        Configure(pass, kReplyWatchers[0]);
        Configure(fail, kReplyWatchers[1]);
        Configure(serial, kReplyWatchers[2]);
        Configure(clock, kReplyWatchers[3]);
        // This handler gets bytes and a length, so the text is built from both; the other three
        // get a finished string.
        pass.OnPacket = [this](TApdDataPacket*, const char* data, int size) {
            log += "P(" + std::string(data, static_cast<size_t>(size)) + ")";
        };
        fail.OnStringPacket = [this](TApdDataPacket*, const std::string& s) {
            log += "F(" + s + ")";
        };
        serial.OnStringPacket = [this](TApdDataPacket*, const std::string& s) {
            log += "S(" + s + ")";
        };
        clock.OnStringPacket = [this](TApdDataPacket*, const std::string& s) {
            log += "D(" + s + ")";
        };
        port.AddReader(&arrivals);
        port.OnTriggerData = [this](TApdComPort*, uint16_t) { log += "T"; };
        port.AddDataTrigger(">", false); // opens the port
    }

    // Switching on comes last because a watcher takes its settings at that moment, as
    // SettingsAreTakenWhenSwitchedOn shows for StartString.
    void Configure(TApdDataPacket& w, const ReplyWatcherSettings& s) {
        w.StartString = s.startString;
        w.EndString = s.endString;
        w.IgnoreCase = s.ignoreCase;
        w.IncludeStrings = s.includeStrings;
        w.TimeOut = s.timeOut;
        w.MaxPacketSize = s.maxPacketSize;
        w.SetComPort(&port);
        w.SetEnabled(true);
    }

    // A prompt's byte is delivered after its event, so the T of a closing > is already in the log
    // when this returns. A failed ASSERT here leaves this helper but not the calling test.
    void SendAndWait(const std::string& text) {
        const size_t before = arrivals.text.size();
        peer.Send(text);
        ASSERT_TRUE(WaitUntil([&] { return arrivals.text.size() >= before + text.size(); }));
    }

    TestPrefix prefix;
    PtyPeer peer;
    BoxWatcher boxes;
    std::string log;
    Arrivals arrivals; // outlives the port, which tells its readers when it closes
    TApdComPort port;
    TApdDataPacket pass, fail, serial, clock;
};

TEST_F(DataPacketTest, RepliesAreReportedBeforeThePromptThatFollowsThem) {
    SendAndWait("PS0\r\nInstrument S/N:  7157        Frequency: 614400 Hz\r\n>"
                "Ts?\r\nTS = 26/12/15, 10:02:03.44 --- \r\n>"
                "Total error: 0.52 <<\r\n>Compass performance not evaluated.\r\n>");
    // The reported strings are not trimmed: "Total error: 0.52 <<" gives " 0.52 " with both
    // blanks. Each reply is logged ahead of the T of the prompt that ends it.
    EXPECT_EQ(log, "S(7157 )TD(26/12/15, 10:02:03.44 )TF( 0.52 )TP(Compass performance not "
                   "evaluated.)T");
}

TEST_F(DataPacketTest, AHandlersBoxHoldsAllDeliveryUntilClosed) {
    bool boxShown = false;
    fail.OnStringPacket = [&](TApdDataPacket*, const std::string& s) {
        log += "F(" + s + ")";
        if (!boxShown) {
            boxShown = true;
            // Well under the three seconds after which the port delivers despite a waiting trigger
            // handler, so nothing may come through while this box is open.
            boxes.delay = 600ms;
            peer.Send("TS = 1->");
            MessageDlg("Compass Evaluation Complete. \rTotal Error " + s,
                       TMsgDlgType::mtInformation);
            log += "/box";
        }
    };
    peer.Send("Total error: 2.5<<");
    ASSERT_TRUE(WaitUntil([&] { return log.find('T') != std::string::npos; }));
    // The reply sent from inside the handler appears after /box, although it was on the line while
    // the box was open.
    EXPECT_EQ(log, "F( 2.5)/boxD(1)T");
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(DataPacketTest, AnExceptionInAHandlerIsShownAndTheWatcherGoesOn) {
    clock.OnStringPacket = [this](TApdDataPacket* sender, const std::string& s) {
        EXPECT_EQ(sender, &clock);
        // A watcher is off while its handler runs. It has to come on again even when the handler
        // throws, or the second reply would be missed.
        EXPECT_FALSE(sender->Enabled());
        log += "D(" + s + ")";
        if (s == "bad")
            throw EConvertError("'bad' is not a valid integer value");
    };
    SendAndWait("TS = bad->");
    ASSERT_TRUE(WaitUntil([&] { return !boxes.OpenNow() && !boxes.boxes.empty(); }));
    SendAndWait("TS = good->");
    EXPECT_EQ(log, "D(bad)TD(good)T");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Vantrel");
    // The box adds the full stop that the thrown message lacks.
    EXPECT_EQ(boxes.boxes[0].text, "'bad' is not a valid integer value.");
    EXPECT_TRUE(clock.Enabled());
}

TEST_F(DataPacketTest, TimeOutOnTheManualClockSwitchesTheWatcherOffForGood) {
    ManualClock manual;
    // Exactly 1000 ticks of 55 ms, so that the steps below, in whole ticks, also end on tick
    // boundaries.
    manual.Set(55'000ms);
    port.SetClock(&manual);
    std::vector<QObject*> timedOut;
    serial.OnTimeout = [&](QObject* sender) { timedOut.push_back(sender); };
    SendAndWait("Instrument S/N:  12");
    // After 2184 ticks, 120120 ms, the time-out has not yet come; the one further tick below
    // brings it.
    manual.Advance(2184 * 55ms);
    serial.CheckTimeouts();
    EXPECT_TRUE(timedOut.empty());
    manual.Advance(55ms);
    serial.CheckTimeouts();
    EXPECT_EQ(timedOut, std::vector<QObject*>{&serial});
    EXPECT_FALSE(serial.Enabled());
    // The rest of the first reply and a complete second one give two prompts but no S: the watcher
    // stays off after a time-out. The clock watcher still reports D(1).
    SendAndWait("       Frequency:>Instrument S/N:  13       Frequency:>TS = 1-");
    EXPECT_EQ(log, "TTD(1)");
}

// The time-out alarm is the port's scheduler's: stepping the port's manual scheduler fires it,
// with nobody calling CheckTimeouts().
TEST_F(DataPacketTest, TimeOutFiresOnThePortsScheduler) {
    ManualScheduler time;
    time.GetManualClock().Set(55'000ms);
    port.SetScheduler(time);
    std::vector<QObject*> timedOut;
    serial.OnTimeout = [&](QObject* sender) { timedOut.push_back(sender); };
    SendAndWait("Instrument S/N:  12");
    time.Advance(2184 * 55ms);
    EXPECT_TRUE(timedOut.empty());
    time.Advance(55ms);
    EXPECT_EQ(timedOut, std::vector<QObject*>{&serial});
    EXPECT_FALSE(serial.Enabled());
    port.SetScheduler(QtScheduler()); // before `time` goes
}

TEST_F(DataPacketTest, TimeOutTimerFiresOnItsOwn) {
    TApdDataPacket quick;
    quick.StartString = "<";
    quick.EndString = ">>";
    quick.TimeOut = 2;
    bool fired = false;
    quick.OnTimeout = [&](QObject*) { fired = true; };
    quick.SetComPort(&port);
    quick.SetEnabled(true);
    // A start string without its end leaves the packet unfinished, so the alarm has to end it;
    // here the event loop runs it in real time.
    SendAndWait("<x");
    EXPECT_TRUE(WaitUntil([&] { return fired; }));
    EXPECT_FALSE(quick.Enabled());
}

TEST_F(DataPacketTest, SettingsAreTakenWhenSwitchedOn) {
    clock.SetEnabled(false);
    clock.StartString = "DT = ";
    // Lost, because the watcher is off, although the new start string would match.
    SendAndWait("DT = 1-");
    clock.SetEnabled(true);
    // TS is no longer a start string after switching on again, so 2 is passed over and 3 is
    // reported.
    SendAndWait("TS = 2-DT = 3-");
    EXPECT_EQ(log, "D(3)");
}

TEST(DataPacketLifetime, WatchersAndPortMayGoInEitherOrder) {
    auto port = std::make_unique<TApdComPort>();
    auto first = std::make_unique<TApdDataPacket>();
    auto second = std::make_unique<TApdDataPacket>();
    first->SetComPort(port.get());
    second->SetComPort(port.get());
    second->SetEnabled(true);
    // Destroying one watcher must leave the other attached and switched on.
    first.reset();
    EXPECT_TRUE(second->Enabled());
    // The port detaches its remaining watcher as it goes; ComPort() then gives null, and switching
    // off must still work.
    port.reset();
    EXPECT_EQ(second->ComPort(), nullptr);
    second->SetEnabled(false);
    EXPECT_FALSE(second->Enabled());
}

} // namespace

// The window builds its four watchers from the program's table: each field as written there, in
// the table's order, attached to the port and switched on.
TEST_F(FormTest, TheWindowsFourWatchersAreTheProgramsTable) {
    StartProgram();
    // Listed in the order of the table's rows, since the loop pairs the two by index.
    const TApdDataPacket* const watchers[] = {form->ApdDataPacketPass, form->ApdDataPacketFail,
                                              form->ApdDataPacket1, form->ApdDataPacketDateTime};
    // Stops the build if the table gains or loses a row without this list following, which also
    // keeps the shared index in range.
    static_assert(std::size(watchers) == kReplyWatchers.size());
    for (size_t i = 0; i < kReplyWatchers.size(); ++i) {
        const ReplyWatcherSettings& want = kReplyWatchers[i];
        const TApdDataPacket& got = *watchers[i];
        // Adds the row's start string to a failure message, which would otherwise not tell which
        // watcher differs.
        SCOPED_TRACE(want.startString);
        EXPECT_EQ(got.StartString, want.startString);
        EXPECT_EQ(got.EndString, want.endString);
        EXPECT_EQ(got.IgnoreCase, want.ignoreCase);
        EXPECT_EQ(got.IncludeStrings, want.includeStrings);
        EXPECT_EQ(got.TimeOut, want.timeOut);
        EXPECT_EQ(got.MaxPacketSize, want.maxPacketSize);
        EXPECT_TRUE(got.AutoEnable);
        EXPECT_TRUE(got.Enabled());
        EXPECT_EQ(got.ComPort(), form->ApdComPort1);
    }
}
