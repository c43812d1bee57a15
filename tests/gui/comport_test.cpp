/*
 * Drives a TApdComPort over a pseudo-terminal and checks what reaches its readers and handlers,
 * and when. The fixture links COM1 to the slave side; a test opens the port directly or by first
 * use, sends from the peer and runs the event loop until the expected result shows. Data and
 * trigger events go into one string, so a single comparison proves both content and order. Some
 * timing is measured on the real clock, the rest on a manual clock or scheduler that the test
 * steps itself.
 */
#include "Application.h"
#include "ComPort.h"
#include "Exceptions.h"
#include "QtScheduler.h"
#include "SelectPortDialog.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Records what reaches the readers and the trigger handler, in one sequence.
struct Recorder : PortReader {
    std::string log;
    int opened = 0, closed = 0;
    void PortOpened() override { ++opened; }
    void PortClosed() override { ++closed; }
    void PortData(const char* data, size_t size) override {
        // Brackets mark the bounds of one delivery, so the log shows where the stream was cut as
        // well as its bytes: ab>cd gives [ab], the handler's T, then [>cd].
        log += "[" + std::string(data, size) + "]";
    }
};

class PortTest : public ::testing::Test {
protected:
    // Leaves the port closed: AddDataTrigger, Output or SetOpen opens it later.
    // OpeningFailuresNameTheirCause relies on this, since it locks COM1 itself.
    void SetUp() override {
        prefix.LinkCom(1, peer.SlavePath());
        port.ComNumber = 1;
        port.Baud = 9600;
        port.AddReader(&reader);
        port.OnTriggerData = [this](TApdComPort*, uint16_t) { reader.log += "T"; };
    }
    // Turns the outcome of fn into text, with "no error" standing for success. What does not
    // derive from Exception is not caught here.
    std::string ExceptionText(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "no error";
    }

    // Members are destroyed in reverse order, so the link and the line stay until the port has
    // closed.
    TestPrefix prefix;
    PtyPeer peer;
    ManualClock manual; // outlives the port that may be set to it
    Recorder reader;    // outlives the port, which tells its readers when it closes
    TApdComPort port;
    BoxWatcher watcher;
};

// User plus system time of the whole process, in seconds, so a busy loop shows up whichever thread
// runs it.
double CpuSeconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}
} // namespace

TEST_F(PortTest, BytesBeforeEachPromptReachReadersBeforeItsEvent) {
    port.AddDataTrigger(">", false);
    // Registering the trigger opened the port, and the reader added while it was closed was told
    // once.
    EXPECT_EQ(reader.opened, 1);
    peer.Send("ab>cd>>ef");
    ASSERT_TRUE(WaitUntil([&] { return reader.log.find("ef") != std::string::npos; }));
    // A prompt's own byte starts the chunk after its event. Of the adjacent pair, the first >
    // therefore goes out alone as [>] between the second and third events.
    EXPECT_EQ(reader.log, "[ab]T[>cd]T[>]T[>ef]");
}

TEST_F(PortTest, NothingIsDeliveredWhileHeldAndEverythingAfterInOrder) {
    port.AddDataTrigger(">", false);
    {
        // Delivery stays off for the lifetime of this object; the inner braces end it before the
        // wait for the rest.
        TApdComPort::Hold hold(port);
        peer.Send("one>two");
        // A quiet span: the port takes the bytes in meanwhile, and must hand none over.
        Pump(200ms);
        EXPECT_EQ(reader.log, "");
    }
    ASSERT_TRUE(WaitUntil([&] { return reader.log.find("two") != std::string::npos; }));
    EXPECT_EQ(reader.log, "[one]T[>two]");
}

TEST_F(PortTest, ABoxInATriggerHandlerHoldsDeliveryForThreeSecondsAndTheNextPromptUntilItCloses) {
    port.AddDataTrigger(">", false);
    bool boxed = false;
    std::chrono::steady_clock::time_point laterArrived{};
    port.OnTriggerData = [&](TApdComPort*, uint16_t) {
        reader.log += "T";
        if (!boxed) {
            boxed = true;
            // The box outlasts the three seconds for which a waiting handler holds delivery, so x
            // has to arrive while it is still open.
            watcher.delay = 4000ms;
            peer.Send("x>y");
            MessageDlg("wait", TMsgDlgType::mtInformation);
            reader.log += "/box";
        }
    };
    struct Stamp : PortReader {
        std::chrono::steady_clock::time_point* at;
        void PortData(const char* d, size_t n) override {
            // Notes the first arrival of x and no later one; a default time point means not yet
            // seen.
            if (std::string(d, n).find('x') != std::string::npos &&
                *at == std::chrono::steady_clock::time_point{})
                *at = std::chrono::steady_clock::now();
        }
    } stamp;
    stamp.at = &laterArrived;
    port.AddReader(&stamp);
    const auto start = std::chrono::steady_clock::now();
    peer.Send(">");
    ASSERT_TRUE(WaitUntil([&] { return reader.log.find("/box") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return reader.log.find("y") != std::string::npos; }));
    // The first prompt's own byte goes out with the next chunk, nested in the waiting handler;
    // the second prompt is raised only once the first handler has returned.
    EXPECT_EQ(reader.log, "T[>x]/boxT[>y]");
    // The 100 ms below three seconds is tolerance. The start is taken before the prompt is sent,
    // so travel time can lengthen the measured span but not shorten it.
    EXPECT_GE(laterArrived - start, 2900ms);
    port.RemoveReader(&stamp);
}

TEST_F(PortTest, OpeningFailuresNameTheirCause) {
    TApdComPort other;
    other.ComNumber = 5;
    prefix.LinkCom(5, "/nonexistent/tty");
    EXPECT_EQ(ExceptionText([&] { other.SetOpen(true); }),
              "ie_BadId - Specified comport doesn't exist\rCOM5 is " + prefix.Path() +
                  "/dosdevices/com5 -> /nonexistent/tty, which does not exist: check that the "
                  "adapter is plugged in.");

    const std::string held =
        "ie_Open - device already open\rCOM1 (" + peer.SlavePath() + ") is held by ";
    // A lock taken on a bare descriptor, not through a port: the message then speaks of another
    // program, although this process holds it. A flock lock belongs to the opened file and not to
    // the process, so two opens within one process exclude each other.
    const int holder = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    TApdComPort busy;
    busy.ComNumber = 1;
    EXPECT_EQ(ExceptionText([&] { busy.SetOpen(true); }),
              held + "another program: close it there, then try again.");
    ::close(holder);
    // Closing the descriptor dropped its lock, so the port that was just refused now opens and
    // becomes the holder itself. The next refusal can name it by program and process number.
    busy.SetOpen(true);
    TApdComPort second;
    second.ComNumber = 1;
    EXPECT_EQ(ExceptionText([&] { second.SetOpen(true); }),
              held + "gui_tests, process " + std::to_string(::getpid()) +
                  ": close it there, then try again.");
}

TEST_F(PortTest, ATriggerRegisteredWhileThePortCannotOpenWorksOnceALaterUseOpensIt) {
    TApdComPort late;
    late.ComNumber = 9; // the adapter is not plugged in yet
    std::string log;
    late.OnTriggerData = [&](TApdComPort*, uint16_t) { log += "T"; };
    // The call throws because COM9 has no link, yet the trigger has to be kept: Output later opens
    // the port, and the prompt raises its event without a second registration.
    EXPECT_NE(ExceptionText([&] { late.AddDataTrigger(">", false); }), "no error");
    EXPECT_FALSE(late.Open());
    prefix.LinkCom(9, peer.SlavePath());
    late.Output("=====\r");
    EXPECT_TRUE(late.Open());
    peer.Send(">");
    EXPECT_TRUE(WaitUntil([&] { return log == "T"; }));
}

// A step's texts reach the instrument in one write, so that it wakes once for them; a handler
// that waits after sending (a box) does not keep them back while it waits.
TEST_F(PortTest, AHandlersTextsLeaveInOneWriteWhenItReturnsOrWhenItWaits) {
    struct Sends : PortReader {
        int count = 0;
        void PortData(const char*, size_t) override {}
        void PortSent() override { ++count; }
    } sends;
    port.AddReader(&sends);
    port.AddDataTrigger(">", false);
    int prompts = 0;
    bool arrivedWhileOpen = false;
    port.OnTriggerData = [&](TApdComPort*, uint16_t) {
        // The first prompt covers texts gathered until the handler returns, the second a text that
        // has to leave when the handler starts to wait.
        if (++prompts == 1) {
            port.Output("D");
            port.Output("c");
            port.Output(" ");
            return;
        }
        port.Output("late\r");
        watcher.delay = 5000ms; // closed below, as soon as the text has arrived
        QTimer look;
        // Runs in the box's own event loop. Whether the box is open is noted before closing it,
        // because closing lets MessageDlg return and the handler end.
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (peer.Received().find("late\r") == std::string::npos)
                return;
            arrivedWhileOpen = watcher.OpenNow();
            look.stop();
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        look.start(5);
        MessageDlg("waiting", TMsgDlgType::mtInformation);
    };
    peer.Send(">");
    ASSERT_TRUE(peer.WaitFor("Dc "));
    EXPECT_EQ(sends.count, 1);
    peer.Send(">");
    ASSERT_TRUE(WaitUntil([&] { return prompts == 2 && !watcher.OpenNow(); }));
    EXPECT_TRUE(arrivedWhileOpen);
    EXPECT_EQ(peer.Received(), "Dc late\r");
    port.RemoveReader(&sends);
}

// The panel is switched on by the handler that sent and joins the readers later, from the loop:
// it is to wait for that answer too, not work on (and wake the loop for) the next chunk.
TEST_F(PortTest, AReaderAddedWhileTheAnswerIsDueWaitsForItAsThoseThatHeardTheSend) {
    struct Notices : PortReader {
        std::string log;
        void PortData(const char*, size_t) override {}
        void PortSent() override { log += "sent "; }
    };
    // On this scheduler the answer stays due until the test advances the time, so the second
    // reader surely joins within that span.
    ManualScheduler time;
    port.SetScheduler(time);
    Notices before, during, after;
    port.AddReader(&before);
    port.Output("CR1\r");
    ASSERT_TRUE(port.Answer().Due());
    port.AddReader(&during);
    port.AddReader(&during); // once only
    time.Advance(AnswerWait::kQuiet);
    ASSERT_FALSE(port.Answer().Due());
    port.AddReader(&after);
    // The first reader heard the send itself; the second was told on joining, once despite two
    // AddReader calls; the third joined after the answer had settled and hears nothing.
    EXPECT_EQ(before.log, "sent ");
    EXPECT_EQ(during.log, "sent ");
    EXPECT_EQ(after.log, "");
    for (Notices* notices : {&before, &during, &after})
        port.RemoveReader(notices);
    // The port outlives `time`, so it has to change schedulers before the test returns.
    port.SetScheduler(QtScheduler());
}

TEST_F(PortTest, PortZeroAsksForAPortAmongThoseThatExist) {
    std::vector<int> offered;
    TApdComPort zero;
    zero.ComNumber = 0;
    // Returning 0 means no port was chosen, and opening fails with the message below. A chosen
    // number is stored in ComNumber and opened.
    zero.SelectPort = [&](const std::vector<int>& ports) {
        offered = ports;
        return 0;
    };
    EXPECT_EQ(ExceptionText([&] { zero.SetOpen(true); }),
              "The ComNumber property of the TApdComPort has not been set");
    EXPECT_NE(std::find(offered.begin(), offered.end(), 1), offered.end());
    zero.SelectPort = [](const std::vector<int>&) { return 1; };
    zero.SetOpen(true);
    EXPECT_TRUE(zero.Open());
    EXPECT_EQ(zero.ComNumber, 1);
}

TEST_F(PortTest, TheSelectPortListNamesEachPortWithItsDevice) {
    prefix.LinkCom(3, peer.SlavePath());
    QStringList entries;
    // Ask blocks in a modal loop, so the look at the dialog is queued beforehand and runs inside
    // that loop. Rejecting the dialog makes Ask return 0.
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(window);
            if (!dialog || !dialog->isVisible() || dialog->windowTitle() != "Select Port")
                continue;
            if (auto* list = dialog->findChild<QComboBox*>())
                for (int i = 0; i < list->count(); ++i)
                    entries << list->itemText(i);
            dialog->reject();
        }
    });
    EXPECT_EQ(SelectPortDialog::Ask({1, 3}), 0);
    const QString device = QString::fromStdString(peer.SlavePath());
    EXPECT_EQ(entries, QStringList({"COM1 (" + device + ")", "COM3 (" + device + ")"}));
}

TEST_F(PortTest, ATextThatDoesNotFitTheTransmitBufferIsRefusedWhole) {
    peer.StopReading();
    port.SetOpen(true);
    std::string error;
    size_t accepted = 0;
    // Six bytes a round with nobody reading, until the first refusal. The limit of 600000 bytes
    // just keeps the loop finite.
    for (int i = 0; i < 100000 && error.empty(); ++i) {
        error = ExceptionText([&] { port.Output("abcdef"); });
        if (error == "no error") {
            error.clear();
            accepted += 6;
        }
    }
    EXPECT_EQ(error, "Output buffer too small for block");
    EXPECT_LE(port.OutBuffUsed(), TApdComPort::kBufferSize);
    // A whole text of six bytes is refused when five or fewer are free, so the fill ends between
    // kBufferSize - 5 and kBufferSize.
    EXPECT_GT(port.OutBuffUsed(), TApdComPort::kBufferSize - 6);
    EXPECT_GE(accepted, static_cast<size_t>(TApdComPort::kBufferSize));
}

TEST_F(PortTest, AHungUpLineIsReportedOnceAndClosedWithoutSpinning) {
    port.AddDataTrigger(">", false);
    peer.Send("last words");
    ASSERT_TRUE(WaitUntil([&] { return reader.log == "[last words]"; }));
    peer.HangUp();
    ASSERT_TRUE(WaitUntil([&] { return !port.Open(); }));
    // Waits until the report has come and been closed, so that the CPU time measured next is that
    // of an idle loop.
    ASSERT_TRUE(WaitUntil([&] { return !watcher.OpenNow() && !watcher.boxes.empty(); }));
    // A quiet span: a spinning notifier would use the whole second, and a second box may not
    // come.
    const double before = CpuSeconds();
    Pump(1000ms);
    EXPECT_LT(CpuSeconds() - before, 0.5);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
    EXPECT_TRUE(watcher.boxes[0].text.startsWith("Communication lost on COM1"));
    EXPECT_EQ(reader.closed, 1);
}

TEST_F(PortTest, ABreakOfFiveTicksHoldsTheCallerForMoreThan275AndAtMost330Ms) {
    // On a manual clock the wait passes at once; where it ends shows how long it held.
    // (The hardware wake-up test of the window times one real break.)
    port.SetOpen(true);
    ManualClock& clock = manual;
    port.SetClock(&clock);
    // A tick is 55 ms, and the break ends at the sixth tick boundary after its start. Begun 20 ms
    // into tick 1000, at 55020 ms, it ends at 1006 * 55 = 55330 ms, 310 ms later. Five boundaries
    // would be too few: a start 54 ms into a tick would then hold for just 221 ms.
    const struct {
        const char* name;
        std::chrono::milliseconds intoTick;
        std::chrono::milliseconds held;
    } rows[] = {{"at a tick's start", 0ms, 330ms},
                {"in a tick's middle", 20ms, 310ms},
                {"at a tick's last millisecond", 54ms, 276ms}};
    for (const auto& row : rows) {
        clock.Set(1000 * 55ms + row.intoTick);
        const auto begun = clock.Now();
        port.SendBreak(5);
        EXPECT_EQ(clock.Now() - begun, row.held) << row.name;
    }
}
