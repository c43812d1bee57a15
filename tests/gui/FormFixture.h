#pragma once
// A program start in the test process: run state at its start values, a settings prefix
// whose COM1 is a pseudo-terminal held by the test, and the real TForm1 created as the
// program creates it.

#include "Scheduler.h"
#include "Support.h"
#include "Unit1.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

inline void ResetRunStateToProgramStart() {
    StepCount = PendingAction = ReportAction = PassCount = 0;
    DateStamp.clear();
    UseSoftwareBreak.clear();
    OutputDir.clear();
    FirstDateTime = false;
}

class FormTest : public ::testing::Test {
protected:
    // `linkPorts`, when given, sets up the prefix's COM links instead of COM1 -> the peer.
    void
    StartProgram(const std::map<std::string, std::string>& settings = TestPrefix::DefaultSettings(),
                 bool withKey = true, const std::function<void(TestPrefix&)>& linkPorts = {}) {
        ResetRunStateToProgramStart();
        // A fresh application object, as at a program start (one per test).
        if (!m_application) {
            m_previous = Application;
            m_application = std::make_unique<TApplication>();
            m_application->Title = "Vantrel";
        }
        Application = m_application.get();
        prefix.reset(); // restores the environment before the next prefix takes it
        prefix = std::make_unique<TestPrefix>(settings, withKey);
        if (linkPorts)
            linkPorts(*prefix);
        else
            prefix->LinkCom(1, peer.SlavePath());
        form = new TForm1;
        Form1 = form;
        Application->SetMainForm(form);
        GuardedCall([this] { form->FormCreate(); });
        // Counts the prompts whose handler has returned, so that a check that the program sent
        // nothing waits for the handler instead of for a time.
        form->ApdComPort1->OnTriggerData =
            [this, handler = form->ApdComPort1->OnTriggerData](TApdComPort* port, uint16_t handle) {
                struct Count {
                    int& n;
                    ~Count() { ++n; }
                } count{promptsHandled};
                handler(port, handle);
            };
        form->btnTest->setFocus();
        form->show();
        QApplication::setActiveWindow(form);
        // The panel's activation, posted meanwhile, is served now that the window is up.
        EXPECT_TRUE(WaitForQueuedCalls());
    }

    void TearDown() override {
        delete form;
        form = nullptr;
        if (m_application) {
            Application = m_previous;
            m_application.reset();
        }
    }

    // Puts the window's timers (the watchdog, the close after a settings error) on the manual
    // clock `time`; a running count starts afresh there.
    void StepTimers() {
        form->CommTimer->SetScheduler(time);
        form->regtimer->SetScheduler(time);
    }

    // Sends a prompt and waits until the program has written `reply` after what was there.
    bool Prompt(const std::string& reply) {
        const size_t before = peer.Received().size();
        const int handled = promptsHandled;
        peer.Send(">");
        if (reply.empty())
            return NothingSentSince(before, handled);
        return WaitUntil([&] { return peer.Received().size() >= before + reply.size(); }) &&
               peer.Received().substr(before) == reply;
    }

    // True when the prompt handler has run since `handled` was read, the port's output queue is
    // empty and nothing the program wrote has arrived since `before`.
    bool NothingSentSince(size_t before, int handled) {
        return WaitUntil([&] { return promptsHandled > handled; }) &&
               form->ApdComPort1->OutBuffUsed() == 0 && peer.Settle() &&
               peer.Received().size() == before;
    }

    int promptsHandled = 0;
    ManualScheduler time;
    PtyPeer peer;
    BoxWatcher watcher;
    std::unique_ptr<TestPrefix> prefix;
    TForm1* form = nullptr;

private:
    std::unique_ptr<TApplication> m_application;
    TApplication* m_previous = nullptr;
};
