// The window's simple controls: labels that size themselves to their text, before and after their
// window is shown, and the status bar's panel text.

#include "Support.h"

#include "AnswerWait.h"
#include "Clock.h"
#include "Controls.h"
#include "RepaintAfterAnswer.h"

#include <QApplication>
#include <QStatusBar>

#include <gtest/gtest.h>

namespace {

TEST(LabelTest, SizesItselfToItsTextOnceTheEventLoopRunsAndAtOnceWhenShown) {
    QWidget window;
    window.resize(300, 100);
    auto* label = new TLabel(&window, "ADCP Serial Number:");
    label->move(12, 20);
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(label->size(), label->sizeHint()) << "before the window is shown";

    window.show();
    label->SetCaption("Instrument 4321, a longer text");
    EXPECT_EQ(label->size(), label->sizeHint()) << "while the window is shown";
    EXPECT_EQ(label->pos(), QPoint(12, 20));
}

TEST(LabelTest, AHiddenLabelStaysHiddenAndIsSizedWhenShown) {
    QWidget window;
    window.resize(300, 100);
    auto* label = new TLabel(&window, "Label4");
    label->setVisible(false);
    window.show();
    ASSERT_TRUE(WaitForQueuedCalls()); // nothing queued shows it
    EXPECT_FALSE(label->isVisible());
    label->SetCaption("a caption much longer than the first");
    EXPECT_EQ(label->Caption(), "a caption much longer than the first");
    label->show();
    EXPECT_EQ(label->size(), label->sizeHint());
}

// While an instrument's answer is due (the port has sent and its line has not settled) a new
// caption or panel text is taken at once and shown, sized, once the answer has settled; the last
// one set is the one shown. A label gone meanwhile is skipped. The window's repaints wait as long.
TEST(LabelTest, WhileAnAnswerIsDueACaptionIsTakenAtOnceAndShownOnceItHasSettled) {
    ManualClock clock;
    AnswerWait answer;
    QWidget window;
    window.resize(400, 100);
    auto* label = new TLabel(&window, "ADCP Serial Number:");
    auto* gone = new TLabel(&window, "gone");
    auto* status = new TStatusBar(&window, "Ready");
    status->setGeometry(0, 81, 400, 19);
    for (TLabel* l : {label, gone})
        l->ShowAfterAnswer(&answer);
    status->ShowAfterAnswer(&answer);
    new RepaintAfterAnswer(&window, &answer);
    window.show();
    ASSERT_TRUE(WaitForQueuedCalls());
    status->Bar();
    const QSize before = label->size();
    PaintCounter paints(label);

    answer.Sent(clock.Now());
    label->SetCaption("first");
    label->SetCaption("Instrument 4321, a longer text");
    gone->SetCaption("never shown");
    status->SetPanelText("Evaluating Compass");
    delete gone;
    EXPECT_EQ(label->Caption(), "Instrument 4321, a longer text");
    EXPECT_EQ(status->PanelText(), "Evaluating Compass");
    clock.Advance(1ms);
    EXPECT_FALSE(answer.Settle(clock.Now())) << "an early alarm";
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(label->text(), QStringLiteral("ADCP Serial Number:"));
    EXPECT_EQ(label->size(), before);
    EXPECT_EQ(status->ShownPanelText(), QStringLiteral("Ready"));
    label->update();
    ASSERT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(paints.paints, 0);

    clock.Advance(AnswerWait::kQuiet);
    EXPECT_TRUE(answer.Settle(clock.Now()));
    EXPECT_TRUE(WaitUntil([&] { return paints.paints > 0; }));
    EXPECT_EQ(label->text(), QStringLiteral("Instrument 4321, a longer text"));
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_EQ(status->ShownPanelText(), QStringLiteral("Evaluating Compass"));
    label->SetCaption("at once again");
    EXPECT_EQ(label->text(), QStringLiteral("at once again"));
}

TEST(StatusBarTest, TextSetBeforeTheBarIsMadeIsTheTextItShows) {
    QWidget window;
    window.resize(400, 100);
    auto* status = new TStatusBar(&window, "Press \"Evaluate\"");
    status->setGeometry(0, 81, 400, 19);
    status->SetPanelText("Evaluating Compass");
    window.show();
    ASSERT_TRUE(WaitForQueuedCalls()); // the bar is made from the event loop
    QStatusBar* bar = status->Bar();
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 400, 19));
    EXPECT_TRUE(bar->isSizeGripEnabled());
    const auto labels = bar->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Evaluating Compass"));
    status->SetPanelText("Calibrating Compass");
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Calibrating Compass"));
    EXPECT_EQ(status->PanelText(), "Calibrating Compass");
}

} // namespace
