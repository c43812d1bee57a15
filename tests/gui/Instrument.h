#pragma once
// The instrument's side of a run, played by the test over the peer: replies with their prompt,
// the set-up pass up to the capture start, and what the capture must hold.

#include "FormFixture.h"

#include <string>

inline const char* const kClockReply = "\r\nTS = 26/12/15,10:02:03.44 - Time of day\r\n";
inline const char* const kSerialReply =
    "\r\nInstrument S/N:  7788       Frequency: 614400 HZ\r\nConfiguration: 4 beam\r\n";

class InstrumentTest : public FormTest {
protected:
    // Answers the command the program just sent with `reply` and a prompt, and waits for the
    // program's next command (nothing, when `expect` is empty).
    void Answer(const std::string& reply, const std::string& expect) {
        const size_t before = peer.Received().size();
        const int handled = promptsHandled;
        Send(reply + ">");
        if (expect.empty()) {
            EXPECT_TRUE(NothingSentSince(before, handled))
                << "after " << reply << ": " << peer.Received().substr(before);
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() >= before + expect.size(); }))
            << "waiting for " << expect;
        EXPECT_EQ(peer.Received().substr(before), expect);
    }

    // What the panel receives after the capture start is collected in `sent`.
    void Send(const std::string& bytes) {
        sent += bytes;
        peer.Send(bytes);
    }

    // From the wake-up to the capture start (step 3); `sent` then starts empty. A panel still
    // active from an earlier run also captures step 3's prompt byte: a test of a panel already active
    // says so itself (RunTest.PromptByteOfTheCaptureStartIsCapturedOnlyInALaterRun).
    void SetUpPass(const std::string& clock = kClockReply,
                   const std::string& serial = kSerialReply) {
        ASSERT_TRUE(peer.WaitFor("=====\r"));
        Answer("\r\nADCP banner\r\n", "CR1\r");
        Answer("\r\n[Parameters set to FACTORY defaults]\r\n", "Ts?\r");
        Answer(clock, "PS0\r");
        Answer(serial, "CR1\r");
        // The panel's activation is served once the prompt's handler has returned.
        ASSERT_TRUE(WaitUntil([&] { return form->AdTerminal1->Registered(); }));
        sent.clear();
    }

    std::string sent;
};
