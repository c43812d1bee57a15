#pragma once
// The instrument's side of a run, played by the test over the peer. The instrument is the
// simulator's own dialogue (adcp-sim's Instrument: its banner, replies, prompts, echo and the
// timed turning of a compass routine); the script adds the program's step table, so that every
// prompt the instrument gives is checked against what the program answers to it.

#include "Ascii.h"
#include "FormFixture.h"
#include "Instrument.h"
#include "PassReport.h"
#include "StepTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

// An instrument clock reading "yy/mm/dd,hh:mm:ss.ff" as the simulator's clock setting.
inline std::chrono::sys_time<std::chrono::milliseconds> InstrumentClock(const char* reading) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, f = 0;
    if (std::sscanf(reading, "%d/%d/%d,%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &f) != 7)
        return {};
    return sys_days{year{2000 + y} / mo / d} + hours{h} + minutes{mi} + seconds{s} +
           milliseconds{f * 10};
}

inline const char* const kInstrumentSerial = "7788";
inline const char* const kInstrumentClock = "26/12/15,10:02:03.44";

// The instrument of most tests: serial number 7788, its clock at kInstrumentClock.
inline InstrumentConfig TestInstrument() {
    InstrumentConfig config;
    config.serial = kInstrumentSerial;
    config.clock = InstrumentClock(kInstrumentClock);
    return config;
}

class InstrumentTest : public FormTest {
protected:
    enum class Answer { Table, Nothing }; // Nothing: the program's step fails and sends nothing

    // Another instrument on the line, asleep until the next wake-up.
    void UseInstrument(const InstrumentConfig& config) { instrument.emplace(config, now); }

    // Time passes at the instrument (its clock reads later).
    void Later(std::chrono::milliseconds span) {
        now += span;
        instrument->Advance(now);
    }

    // Presses the run's button: the program sends exactly the wake-up, the instrument wakes. A
    // reply the instrument had not given yet is dropped.
    void Press(RunKind run) {
        kind = run;
        tableStep = 0;
        const size_t before = peer.Received().size();
        (run == RunKind::Calibrate ? form->btnCalibrate : form->btnTest)->click();
        const std::string wakeUp = kWakeUp;
        ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() >= before + wakeUp.size(); }));
        ASSERT_EQ(peer.Received().substr(before), wakeUp);
        pending.clear();
        instrument->TakeOutput();
        Feed(wakeUp);
    }

    // From the wake-up to the capture start (step 3); `sent` then starts empty. Gives what the
    // instrument said. A panel still active from an earlier run also captures step 3's prompt
    // byte: a test of a panel already active says so itself
    // (RunTest.PromptByteOfTheCaptureStartIsCapturedOnlyInALaterRun).
    std::string SetUpPass(Answer captureStart = Answer::Table) {
        std::string said;
        for (int last = -1; tableStep < kCaptureStep && Progress(last);)
            said += Reply();
        said += Reply(captureStart);
        if (captureStart == Answer::Table) {
            // The panel's activation is served once the prompt's handler has returned.
            EXPECT_TRUE(WaitUntil([&] { return form->AdTerminal1->Registered(); }));
            sent.clear();
        }
        return said;
    }

    // The instrument's replies until the program has answered the prompt of step `last`.
    void ReplyThrough(int last) {
        for (int before = -1; tableStep <= last && Progress(before);)
            Reply();
    }

    // Sends what the instrument says next (its reply to the program's last command with its
    // prompt; while it turns, everything up to its next prompt) and checks the program's answer.
    // Gives what was sent.
    std::string Reply(Answer answer = Answer::Table) {
        std::string text = TakeReply();
        EXPECT_NE(text.find('>'), std::string::npos) << "the instrument gives no prompt: " << text;
        Say(text, answer);
        return text;
    }

    // What the instrument says next, taken from it without being sent (the test sends it).
    std::string TakeReply() {
        std::string text = std::exchange(pending, {});
        text += instrument->TakeOutput();
        while (text.find('>') == std::string::npos) {
            const auto due = instrument->NextDue();
            if (!due)
                break;
            now = std::max(now, *due);
            instrument->Advance(now);
            text += instrument->TakeOutput();
        }
        return text;
    }

    // The test speaks for the instrument: `text` goes to the program, and the program must
    // answer each prompt in it as its step table says (a pass report before a prompt sends the
    // run to its finish, as the program's pass watcher does), or send nothing at all. What the
    // program answers goes to the instrument.
    void Say(const std::string& text, Answer answer = Answer::Table) {
        std::string expect;
        int prompts = 0;
        size_t from = 0;
        for (size_t at = text.find('>'); at != std::string::npos; at = text.find('>', at + 1)) {
            ++prompts;
            if (HasPassReport(text.substr(from, at - from)))
                tableStep = kFinishStep;
            from = at + 1;
            if (answer == Answer::Table)
                expect += StepCommands(tableStep++, kind);
        }
        const size_t before = peer.Received().size();
        const int handled = promptsHandled;
        sent += text;
        peer.Send(text);
        if (prompts == 0)
            return;
        ASSERT_TRUE(WaitUntil([&] {
            return promptsHandled >= handled + prompts &&
                   peer.Received().size() >= before + expect.size();
        })) << "waiting for "
            << expect << " after " << text;
        if (expect.empty()) {
            EXPECT_TRUE(NothingSentSince(before, handled))
                << "after " << text << ": " << peer.Received().substr(before);
            return;
        }
        ASSERT_EQ(peer.Received().substr(before), expect) << "after " << text;
        Feed(expect);
    }

    // Replies the instrument gives in place of its own, by command ("TS?", "PS0", ...): the echo
    // and the prompt stay, the reply between them is this text ("" for none).
    std::map<std::string, std::string> instead;
    // What the panel receives after the capture start.
    std::string sent;
    RunKind kind = RunKind::Evaluate;
    int tableStep = 0; // the step the program's next prompt runs, as the table goes
    std::chrono::milliseconds now{0};
    std::optional<Instrument> instrument{std::in_place, TestInstrument(), now};

private:
    std::string pending; // the instrument's reply, not sent yet

    // The instrument takes the program's bytes; its reply waits in `pending` until sent.
    void Feed(const std::string& bytes) {
        instrument->Receive(bytes, now);
        std::string out = instrument->TakeOutput();
        std::string command = bytes.substr(0, bytes.find('\r'));
        for (char& c : command)
            c = AsciiUpper(c);
        const auto replaced = instead.find(command);
        if (replaced != instead.end()) {
            const std::string echo = bytes.substr(0, command.size());
            EXPECT_TRUE(bytes == echo + "\r" && out.starts_with(echo) && out.ends_with("\r\n>"))
                << "no reply to replace in " << out;
            out = echo + replaced->second + "\r\n>";
        }
        pending += out;
    }

    // False once a reply failed or left the step where it was (`last`), so that a loop over
    // replies ends.
    bool Progress(int& last) {
        if (HasFatalFailure() || last == tableStep)
            return false;
        last = tableStep;
        return true;
    }
};
