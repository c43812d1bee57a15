#include "FormFixture.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>

namespace {
struct Step {
    const char* sent; // what the program answers to the prompt
};
const Step kEvaluate[] = {{"CR1\r"}, {"Ts?\r"}, {"PS0\r"},  {"CR1\r"}, {"Ts?\r"},
                          {"PS0\r"}, {"PS3\r"}, {"ax\r"},   {""},      {""},
                          {"Dc "},   {""},      {"=====\r"}};
} // namespace

TEST_F(FormTest, EvaluateRunsOneStepPerPromptInTableOrder) {
    StartProgram();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    for (int step = 0; step <= 12; ++step) {
        ASSERT_TRUE(Prompt(kEvaluate[step].sent)) << "step " << step;
        EXPECT_EQ(form->Label5->Caption(), std::to_string(step));
        EXPECT_EQ(StepCount, step + 1);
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
    for (int step = 0; step <= 6; ++step)
        ASSERT_TRUE(Prompt(kEvaluate[step].sent)) << "step " << step;
    ASSERT_TRUE(Prompt("af\rc\ra\r"));
    EXPECT_EQ(form->StatusBar1->PanelText(), "Calibrating Compass");
    EXPECT_EQ(ReportAction, 2);
    EXPECT_FALSE(form->CommTimer->Enabled());
    EXPECT_EQ(form->CommTimer->Interval(), 30000);
}

TEST_F(FormTest, PromptsInsideRepliesAndSeveralInOneReadEachRunAStep) {
    StartProgram();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    peer.Send("banner >text> more>");
    ASSERT_TRUE(peer.WaitFor("CR1\rTs?\rPS0\r"));
    EXPECT_EQ(StepCount, 3);
    EXPECT_EQ(form->Label5->Caption(), "2");
}

TEST_F(FormTest, StrayPromptBeforeAnyButtonStartsTheSetUpPass) {
    StartProgram();
    ASSERT_TRUE(Prompt("CR1\r"));
    EXPECT_TRUE(form->CommTimer->Enabled());
    for (int step = 1; step <= 6; ++step)
        ASSERT_TRUE(Prompt(kEvaluate[step].sent)) << "step " << step;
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
    const size_t before = peer.Received().size();
    form->btnTest->click();
    ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() >= before + 6; }));
    EXPECT_EQ(peer.Received().substr(before), "=====\r");
    EXPECT_EQ(StepCount, 0);
    EXPECT_EQ(PendingAction, 1);
    EXPECT_TRUE(form->CommTimer->Enabled());
    ASSERT_TRUE(Prompt("CR1\r")); // step 0 again
}

TEST_F(FormTest, WatchdogExpiresAfterTwoSecondsWithOneMessageThenCloses) {
    StartProgram();
    watcher.delay = 2500ms; // keep the box open across further intervals
    const auto pressed = std::chrono::steady_clock::now();
    form->btnTest->click();
    ASSERT_TRUE(WaitUntil([&] { return Application->Terminated(); }, 8000ms));
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    const auto shownAfter = watcher.boxes[0].at - pressed;
    EXPECT_GE(shownAfter, 1900ms);
    EXPECT_LE(shownAfter, 3000ms);
    EXPECT_GE(closed - watcher.boxes[0].at, 2400ms); // the program waited for OK
    EXPECT_EQ(watcher.boxes[0].title, "Error");
    EXPECT_EQ(watcher.boxes[0].text,
              "Communications Error.\nCheck WinRiver Communications Settings!");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(StepCount, StepClosing);
}

TEST_F(FormTest, WatchdogAllowsFiveSecondsAfterTheSerialNumberRequest) {
    StartProgram();
    StepTimers();
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor("=====\r"));
    ASSERT_TRUE(Prompt("CR1\r"));
    ASSERT_TRUE(Prompt("Ts?\r"));
    ASSERT_TRUE(Prompt("PS0\r"));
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
    QTest::keyClick(form->btnTest, Qt::Key_Escape);
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormTest, EscapeClicksTheButtonWhoseCancelIsSet) {
    StartProgram();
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
    QTest::keyClick(form->btnTest, Qt::Key_B); // the letter alone while a button has the focus
    EXPECT_EQ(PendingAction, 2);
    QTest::keyClick(form->btnCalibrate, Qt::Key_V);
    EXPECT_EQ(PendingAction, 1);
    EXPECT_EQ(form->btnTest->shortcut(), QKeySequence(Qt::ALT | Qt::Key_V)); // Alt+V as well
}
