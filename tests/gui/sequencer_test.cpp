/*
 * Plays the instrument over a pseudo-terminal against the real form: a test starts the program,
 * clicks a button, waits for the wake-up "=====\r", then feeds '>' prompts and compares the
 * commands that come back. The click and the prompt handling share the globals StepCount,
 * PendingAction and ReportAction, so these are checked beside the labels and CommTimer. The
 * watchdog tests put the timers on a hand-moved clock before the click, advance it to the exact
 * expiry and read the message box from the watcher. The last two bring in child processes, one
 * competing for the line and one simulating an instrument at another rate.
 */
#include "InstrumentScript.h"

#include "DeviceAccess.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it is passed to the spawn calls so that children
// inherit the test's environment.
extern char** environ;

TEST_F(FormTest, EvaluateRunsOneStepPerPromptInTableOrder) {
    StartProgram();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    // Each prompt runs the step StepCount holds and then moves it on, so the count is one ahead of
    // the label: after the first prompt Label5 shows "0" and StepCount is 1.
    for (int step = 0; step < kFinishStep; ++step) {
        const StepEntry& entry = kStepTable[static_cast<size_t>(step)];
        ASSERT_TRUE(Prompt(entry.sent)) << "step " << step;
        EXPECT_EQ(form->Label5->Caption(), std::to_string(step));
        EXPECT_EQ(StepCount, step + 1);
        EXPECT_EQ(form->CommTimer->Interval(), entry.watchdog) << "step " << step;
        EXPECT_EQ(form->CommTimer->Enabled(), entry.counting) << "step " << step;
        // Step 7 is where the button's choice is used up: PendingAction goes back to 0 and the
        // value it held, 1 for Evaluate, moves to ReportAction.
        if (step == 7) {
            EXPECT_EQ(form->StatusBar1->PanelText(), "Evaluating Compass");
            EXPECT_EQ(ReportAction, 1);
            EXPECT_EQ(PendingAction, 0);
        }
    }
    EXPECT_TRUE(Prompt("")); // the finish sends nothing
    EXPECT_EQ(form->Label5->Caption(), "13");
    EXPECT_TRUE(watcher.boxes.empty());
}

TEST_F(FormTest, CalibrateQueuesThreeCommandsAtStepSeven) {
    StartProgram();
    form->btnCalibrate->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    for (int step = 0; step < kRoutineStep; ++step)
        ASSERT_TRUE(Prompt(StepCommands(step, RunKind::Calibrate))) << "step " << step;
    // One prompt releases everything this step sends, so the joined text is awaited after a single
    // prompt.
    ASSERT_TRUE(Prompt(StepCommands(kRoutineStep, RunKind::Calibrate)));
    EXPECT_EQ(form->StatusBar1->PanelText(), "Calibrating Compass");
    EXPECT_EQ(ReportAction, 2);
    // The interval is set although the timer is stopped: 30000 ms is stored here, but nothing
    // expires until something enables the timer.
    EXPECT_FALSE(form->CommTimer->Enabled());
    EXPECT_EQ(form->CommTimer->Interval(), 30000);
}

TEST_F(FormTest, PromptsInsideRepliesAndSeveralInOneReadEachRunAStep) {
    StartProgram();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    // Three '>' in one write, two of them with text around them, must count as three prompts:
    // steps 0, 1 and 2 run, which leaves StepCount at 3 and the label at "2".
    peer.Send("banner >text> more>");
    ASSERT_TRUE(peer.WaitFor(StepCommands(0, 3, RunKind::Evaluate)));
    EXPECT_EQ(StepCount, 3);
    EXPECT_EQ(form->Label5->Caption(), "2");
}

TEST_F(FormTest, StrayPromptBeforeAnyButtonStartsTheSetUpPass) {
    StartProgram();
    // No button was pressed, so there is no wake-up to wait for; the prompt alone runs step 0 and
    // sets the watchdog going.
    ASSERT_TRUE(Prompt("CR1\r"));
    EXPECT_TRUE(form->CommTimer->Enabled());
    for (int step = 1; step < kRoutineStep; ++step)
        ASSERT_TRUE(Prompt(StepCommands(step, RunKind::Stray))) << "step " << step;
    // With no action pending, step 7 has no routine to start: it sends nothing and stops the
    // watchdog. Steps 0 to 7 have then run, hence the count of 8 below.
    EXPECT_TRUE(Prompt("")); // step 7 with nothing pending
    EXPECT_FALSE(form->CommTimer->Enabled());
    EXPECT_EQ(StepCount, 8);
}

TEST_F(FormTest, EvaluatePressedDuringARunStartsAgainAndKeepsTheWatchdogCounting) {
    StartProgram();
    form->btnCalibrate->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    ASSERT_TRUE(Prompt("CR1\r"));
    ASSERT_TRUE(Prompt("Ts?\r"));
    // Marks the end of the first run's bytes, so that only what the second press sends is
    // compared; the 6 awaited below is the length of "=====\r".
    const size_t before = peer.Received().size();
    form->btnTest->click();
    ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() >= before + 6; }));
    EXPECT_EQ(peer.Received().substr(before), "=====\r");
    // Two prompts had brought the count to 2; the new press must put it back to 0 and replace
    // Calibrate's pending 2 with 1.
    EXPECT_EQ(StepCount, 0);
    EXPECT_EQ(PendingAction, 1);
    EXPECT_TRUE(form->CommTimer->Enabled());
    ASSERT_TRUE(Prompt("CR1\r")); // step 0 again
}

TEST_F(FormTest, WatchdogExpiresAfterTwoSecondsWithOneMessageThenCloses) {
    StartProgram();
    // Must come before the click, so that the watchdog is started on the clock that time.Advance
    // moves.
    StepTimers();
    watcher.hold = true;
    // Both start at values that fail the checks below, so the test cannot pass if the handler
    // never runs.
    bool endedWhileOpen = true;
    size_t boxesWhileOpen = 0;
    // While the box waits for OK, further intervals pass; then OK is pressed.
    QTimer answer;
    // This timer runs on Qt's real event loop, so it still fires from the box's own loop while the
    // outer Advance(1ms) has not returned.
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (watcher.boxes.empty() || !watcher.OpenNow())
            return;
        // Stopped before time moves on, so that this handler acts once only.
        answer.stop();
        // Two more watchdog periods of 2000 ms: a watchdog still counting behind the open box
        // would add a second message.
        time.Advance(4000ms);
        boxesWhileOpen = watcher.boxes.size();
        endedWhileOpen = Application->Terminated();
        // Released last, because the box count and the terminated flag have to be read while the
        // box is still open.
        watcher.hold = false;
    });
    answer.start();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    time.Advance(1999ms);
    EXPECT_TRUE(watcher.boxes.empty());
    time.Advance(1ms); // the box opens here and is answered inside the expiry
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(boxesWhileOpen, 1u);
    EXPECT_FALSE(endedWhileOpen); // the program waited for OK
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(watcher.boxes[0].title, "Error");
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "Communications Error.\nCheck WinRiver Communications Settings!\nNothing came from "
              "the instrument on COM1 (" +
                  peer.SlavePath() +
                  "). Check its power and cable, and that COM1 is the instrument's port. Details: "
                  "vantrel-setup --show");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(StepCount, StepClosing);
}

// The same on the real clock, bounded from below only: a busy machine may be late, never early.
TEST_F(FormTest, WatchdogOnTheRealClockWaitsAtLeastTwoSeconds) {
    StartProgram();
    // Taken before the click, so the measured span includes the whole watchdog period and cannot
    // come out shorter than it.
    const auto pressed = std::chrono::steady_clock::now();
    form->btnTest->click();
    ASSERT_TRUE(WaitUntil([&] { return Application->Terminated(); }, 2 * kPatience));
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_GE(watcher.boxes[0].at - pressed, 1900ms); // a coarse timer may fire 5% early
    EXPECT_EQ(watcher.boxes[0].title, "Error");
}

TEST_F(FormTest, WatchdogAllowsFiveSecondsAfterTheSerialNumberRequest) {
    StartProgram();
    StepTimers();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    for (int step = 0; step <= 2; ++step)
        ASSERT_TRUE(Prompt(StepCommands(step, RunKind::Evaluate))) << "step " << step;
    // Step 2 stretches the watchdog from 2000 to 5000 ms. The manual clock has not moved since the
    // click, so the full 5000 ms are still ahead, and 4999 ms pass well beyond the old limit
    // without a box.
    EXPECT_EQ(form->CommTimer->Interval(), 5000);
    time.Advance(4999ms);
    EXPECT_TRUE(watcher.boxes.empty());
    time.Advance(1ms); // the box opens and is answered inside the expiry
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Error");
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormTest, CancelClosesThePortAndEndsTheProgram) {
    StartProgram();
    // Checked first, since finding the port closed after the click would otherwise prove nothing.
    ASSERT_TRUE(form->ApdComPort1->Open());
    form->Button1->click();
    EXPECT_FALSE(form->ApdComPort1->Open());
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->CommTimer->Enabled());
}

TEST_F(FormTest, EscapeClicksCancelWhileAButtonHasTheFocus) {
    StartProgram();
    form->activateWindow();
    form->btnTest->setFocus();
    // The key goes to the Evaluate button, not to Cancel, so the form itself has to pass Escape
    // on.
    QTest::keyClick(form->btnTest, Qt::Key_Escape);
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormTest, EscapeClicksTheButtonWhoseCancelIsSet) {
    StartProgram();
    // Moving the flag shows that Escape follows the Cancel property and not a fixed button: it now
    // starts a calibration, pending action 2, and the program stays open.
    form->Button1->Cancel = false;
    form->btnCalibrate->Cancel = true;
    form->btnTest->setFocus();
    QTest::keyClick(form->btnTest, Qt::Key_Escape);
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    EXPECT_EQ(PendingAction, 2);
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(FormTest, EnterAndAcceleratorsClickButtons) {
    StartProgram();
    form->btnTest->setFocus();
    QTest::keyClick(form->btnTest, Qt::Key_Return);
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    EXPECT_EQ(PendingAction, 1);
    // The expected action alternates 1, 2, 1, so each key has to change the value and a key
    // without effect is noticed.
    QTest::keyClick(form->btnTest, Qt::Key_B); // the letter alone while a button has the focus
    EXPECT_EQ(PendingAction, 2);
    QTest::keyClick(form->btnCalibrate, Qt::Key_V);
    EXPECT_EQ(PendingAction, 1);
    EXPECT_EQ(form->btnTest->shortcut(), QKeySequence(Qt::ALT | Qt::Key_V)); // Alt+V as well
}

// The watchdog's last line tells what the line brought since the button: nothing, bytes
// without a prompt (a wrong rate), or a prompt and then no answer. Where nothing came after a
// break, it names the wake-up first: a pseudo-terminal carries no break.
TEST_F(FormTest, WatchdogSaysWhatTheLineBroughtSinceTheButton) {
    const struct {
        const char* name;
        const char* softwareBreak; // the stored "Use Software Break"
        std::function<void(PtyPeer&)> instrument;
        const char* help; // after "COM1 (<device>)"
    } rows[] = {
        {"silent instrument", "1", [](PtyPeer&) {},
         "Nothing came from the instrument on COM1 (%s). Check its power and cable, and that "
         "COM1 is the instrument's port. Details: vantrel-setup --show"},
        {"silent after a break", "0", [](PtyPeer&) {},
         "Nothing came from the instrument on COM1 (%s). Check its wake-up first (now a break, "
         "which does not travel over a pseudo-terminal; vantrel-setup --break software changes "
         "it), then its power and cable, and that COM1 is the instrument's port. Details: "
         "vantrel-setup --show"},
        {"garbled bytes", "1", [](PtyPeer& p) { p.Send(std::string("\x80\xf8\0\x7e\xe0", 5)); },
         "Bytes came on COM1 (%s) but no prompt: the instrument likely runs at another rate than "
         "9600 baud. Find it with vantrel-setup --find-rate (it stores the rate it finds), or "
         "set it with vantrel-setup --baud N. Details: vantrel-setup --show"},
        {"garbled bytes after a break", "0",
         [](PtyPeer& p) { p.Send(std::string("\x80\xf8\0\x7e\xe0", 5)); },
         "Bytes came on COM1 (%s) but no prompt: the instrument likely runs at another rate than "
         "9600 baud. Find it with vantrel-setup --find-rate (it stores the rate it finds), or "
         "set it with vantrel-setup --baud N. Details: vantrel-setup --show"},
        {"prompt without an answer", "1", [](PtyPeer&) {}, // the prompt is sent below
         "The instrument on COM1 (%s) gave a prompt but no answer to \"CR1\". Details: "
         "vantrel-setup --show"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture's watcher outlives the row, so its boxes are cleared for the count of one
        // below to concern this row alone.
        watcher.boxes.clear();
        auto settings = TestPrefix::DefaultSettings();
        settings["Use Software Break"] = row.softwareBreak;
        StartProgram(settings);
        StepTimers();
        const bool breakWake = std::string(row.softwareBreak) == "0";
        if (breakWake) // the break's hold passes at once on the manual clock
            form->ApdComPort1->SetClock(&time.GetManualClock());
        form->btnTest->click();
        // After a break the peer has no bytes to wait for, so only the software wake-up is
        // awaited.
        if (!breakWake) {
            ASSERT_TRUE(peer.WaitFor("=====\r"));
        }
        ProbeReader probe;
        form->ApdComPort1->AddReader(&probe);
        row.instrument(peer);
        // The garbled sample is built with an explicit length of 5 because it contains a NUL, and
        // it holds no '>', so it cannot run a step.
        const size_t bytes = std::string(row.name).starts_with("garbled bytes") ? 5 : 0;
        if (std::string(row.name).starts_with("prompt")) {
            ASSERT_TRUE(Prompt("CR1\r"));
        }
        // The bytes must have reached the port before the clock moves, or the watchdog would
        // report that nothing came. Rows without garbled bytes ask for 0 and pass at once.
        ASSERT_TRUE(WaitUntil([&] { return probe.received.size() >= bytes; }));
        time.Advance(2000ms);
        form->ApdComPort1->RemoveReader(&probe);
        ASSERT_EQ(watcher.boxes.size(), 1u);
        QString help = row.help;
        help.replace("%s", QString::fromStdString(peer.SlavePath()));
        EXPECT_EQ(watcher.boxes[0].text.toStdString(),
                  ("Communications Error.\nCheck WinRiver Communications Settings!\n" + help)
                      .toStdString());
        // Each row starts a program of its own, so the old window goes first; the pointer is
        // cleared so that it does not dangle between rows.
        delete form;
        form = nullptr;
        peer.Replug();
    }
}

// Another program reading the line takes the instrument's replies: the watchdog's box names it
// where it would otherwise send the operator to the cable.
TEST_F(FormTest, WatchdogNamesAnotherProgramReadingTheLine) {
    // Started from a shell, as a user does (the program's own children are its guard).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the shell the leader of a new group whose id is its own pid, so a signal to
    // -shell reaches both the shell and its cat.
    posix_spawnattr_setpgroup(&attributes, 0);
    // With cat in the background and the shell waiting, cat is the shell's child and not the
    // test's. The device path arrives as $0, which spares quoting it inside the script.
    std::string sh = "sh", c = "-c", script = "cat <\"$0\" >/dev/null & wait",
                slave = peer.SlavePath();
    char* argv[] = {sh.data(), c.data(), script.data(), slave.data(), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(posix_spawnp(&shell, "sh", nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    // A shared_ptr runs its deleter even for a null pointer, so the group is ended and the shell
    // reaped on every way out, including a failed ASSERT.
    const std::shared_ptr<void> stop(nullptr, [shell](void*) {
        ::kill(-shell, SIGTERM);
        ::waitpid(shell, nullptr, 0);
    });
    int reader = 0;
    // The spawn returns before cat has necessarily opened the line, so its entry among the
    // device's users is awaited; its pid is needed for the expected text.
    ASSERT_TRUE(WaitUntil([&] {
        for (const DeviceUser& u : DeviceUsers(peer.SlavePath()))
            if (u.process == "cat")
                reader = u.pid;
        return reader != 0;
    }));
    StartProgram();
    StepTimers();
    form->btnTest->click();
    // The competing reader takes only what travels towards the program; the wake-up goes the other
    // way and still reaches the peer.
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    time.Advance(2000ms);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "Communications Error.\nCheck WinRiver Communications Settings!\nNothing came from "
              "the instrument on COM1 (" +
                  peer.SlavePath() + "): cat, process " + std::to_string(reader) +
                  " has the line open too and takes the instrument's replies: close it, then "
                  "try again. Details: vantrel-setup --show");
}

namespace {
// The simulator as a child process, its output on a pipe.
class SimChild {
public:
    // If the pipe or the spawn fails the object still exists, with m_pid at -1: WaitFor then runs
    // out of time and the destructor has no process to end.
    explicit SimChild(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), ADCP_SIM_EXE);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so they are collected after the program name
        // is inserted and args must not change before the spawn.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn returns an error number and leaves the pid unspecified, hence the
        // explicit -1.
        if (posix_spawn(&m_pid, ADCP_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    ~SimChild() {
        // The guard matters: kill with -1 would signal every process the test may signal. Waiting
        // afterwards leaves no zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    // Reads what the simulator wrote until it holds `text`.
    bool WaitFor(const std::string& text) {
        return WaitUntil([&] {
            pollfd p{m_out, POLLIN, 0};
            char buffer[1024];
            // A zero timeout keeps the poll from blocking, so WaitUntil stays in charge of the
            // deadline. Output accumulates, so text split over two reads, or read during an
            // earlier wait, is still found.
            if (m_out >= 0 && ::poll(&p, 1, 0) > 0) {
                const ssize_t n = ::read(m_out, buffer, sizeof buffer);
                if (n > 0)
                    m_output.append(buffer, static_cast<size_t>(n));
            }
            return m_output.find(text) != std::string::npos;
        });
    }
    const std::string& Output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};
} // namespace

// The simulator at 9600 baud, the program at 115200: the wake-up is answered with garbage and
// no prompt, and the watchdog's message names the rate the program uses.
TEST_F(FormTest, AnInstrumentAtAnotherRateIsNamedAWrongRateByTheWatchdog) {
    auto settings = TestPrefix::DefaultSettings();
    settings["ADCP Baud Rate"] = "115200";
    // Declared outside the callback so that the simulator lives on through the test; it is created
    // inside because it needs the prefix's path.
    std::unique_ptr<SimChild> sim;
    StartProgram(settings, true, [&](TestPrefix& p) {
        sim = std::make_unique<SimChild>(
            std::vector<std::string>{"--prefix", p.Path(), "--com", "1", "--baud", "9600"});
        // ASSERT returns from this callback only; the test body goes on after a failure here.
        ASSERT_TRUE(sim->WaitFor("adcp-sim listening on ")) << sim->Output();
    });
    StepTimers();
    ProbeReader probe;
    form->ApdComPort1->AddReader(&probe);
    form->btnTest->click();
    ASSERT_TRUE(WaitUntil([&] { return probe.received.size() >= 64; })) << probe.received.size();
    // A stray '>' in the garbage would count as a prompt and run step 0, and the watchdog would
    // then no longer report a wrong rate.
    EXPECT_EQ(probe.received.find('>'), std::string::npos);
    EXPECT_EQ(StepCount, 0);
    ASSERT_TRUE(sim->WaitFor("its output arrives garbled")) << sim->Output();
    time.Advance(2000ms);
    form->ApdComPort1->RemoveReader(&probe);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    // The message names the device itself, so the com1 link is resolved to the path it leads to.
    const std::string device = std::filesystem::canonical(prefix->Path() + "/dosdevices/com1");
    EXPECT_EQ(
        watcher.boxes[0].text.toStdString(),
        "Communications Error.\nCheck WinRiver Communications Settings!\nBytes came on COM1 (" +
            device +
            ") but no prompt: the instrument likely runs at another rate than 115200 baud. "
            "Find it with vantrel-setup --find-rate (it stores the rate it finds), or set it "
            "with vantrel-setup --baud N. Details: vantrel-setup --show");
}
