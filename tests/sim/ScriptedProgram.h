#pragma once
// A stand-in for Vantrel's prompt handler, to hold the simulator to the program's step table:
// every ">" received runs one step and moves the step count on; steps send
//   0 "CR1\r", 1 "Ts?\r", 2 "PS0\r", 3 "CR1\r", 4 "Ts?\r", 5 "PS0\r", 6 "PS3\r",
//   7 "ax\r" (Evaluate) or "af\r" "c\r" "a\r" (Calibrate), 8 and 9 nothing, 10 "D" "c" " ",
//   11 nothing, 12 the wake-up "=====\r"; a step count above 12 is the finish.
// A pass report ("Compass performance not evaluated" ... ".", any letter case) received before a
// prompt sets the step count to 13, as the program's pass watcher does.

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class ScriptedProgram {
public:
    enum class Action { Evaluate, Calibrate };

    explicit ScriptedProgram(Action action) : m_action(action) {}

    friend void PrintTo(Action action, std::ostream* os) {
        *os << (action == Action::Evaluate ? "Evaluate" : "Calibrate");
    }

    static std::string WakeUp() { return "=====\r"; }

    // Takes received bytes; gives the texts to send, in order, for the prompts among them.
    std::vector<std::string> Receive(std::string_view bytes) {
        std::vector<std::string> sends;
        for (char c : bytes) {
            m_received += c;
            if (c != '>')
                continue;
            if (PassReportSincePrompt())
                m_step = 13;
            m_sinceLastPrompt = m_received.size();
            if (m_step > 12) {
                if (m_finishPrompts++ == 0)
                    m_receivedBeforeFinish = m_received.substr(0, m_received.size() - 1);
            } else {
                for (auto& text : StepTexts(m_step))
                    sends.push_back(text);
                m_sent.push_back(m_step);
            }
            ++m_step;
        }
        return sends;
    }

    int Step() const { return m_step; }
    int FinishPrompts() const { return m_finishPrompts; }
    bool Finished() const { return m_finishPrompts > 0; }
    const std::string& Received() const { return m_received; }
    const std::string& ReceivedBeforeFinish() const { return m_receivedBeforeFinish; }
    // Every text this program sends in a complete run, in order, the first wake-up included.
    std::string AllSent() const {
        std::string all = WakeUp();
        for (int step : m_sent)
            for (auto& text : StepTexts(step))
                all += text;
        return all;
    }

private:
    std::vector<std::string> StepTexts(int step) const {
        switch (step) {
        case 0:
        case 3:
            return {"CR1\r"};
        case 1:
        case 4:
            return {"Ts?\r"};
        case 2:
        case 5:
            return {"PS0\r"};
        case 6:
            return {"PS3\r"};
        case 7:
            return m_action == Action::Evaluate ? std::vector<std::string>{"ax\r"}
                                                : std::vector<std::string>{"af\r", "c\r", "a\r"};
        case 10:
            return {"D", "c", " "};
        case 12:
            return {WakeUp()};
        default:
            return {};
        }
    }

    bool PassReportSincePrompt() const {
        std::string lower = m_received.substr(m_sinceLastPrompt);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        const auto at = lower.find("compass performance not evaluated");
        return at != std::string::npos && lower.find('.', at) != std::string::npos;
    }

    Action m_action;
    int m_step = 0;
    int m_finishPrompts = 0;
    std::size_t m_sinceLastPrompt = 0;
    std::string m_received;
    std::string m_receivedBeforeFinish;
    std::vector<int> m_sent;
};
