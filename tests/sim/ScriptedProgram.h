#pragma once
// A stand-in for Vantrel's prompt handler, to hold the simulator to the program's step table
// (StepTable.h): every ">" received runs one step and moves the step count on; a step count above
// 12 is the finish.
// A pass report ("Compass performance not evaluated" ... ".", any letter case) received before a
// prompt sets the step count to 13, as the program's pass watcher does.

#include "PassReport.h"
#include "StepTable.h"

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

    static std::string WakeUp() { return kWakeUp; }

    // Takes received bytes; gives the texts to send, in order, for the prompts among them.
    std::vector<std::string> Receive(std::string_view bytes) {
        std::vector<std::string> sends;
        for (char c : bytes) {
            m_received += c;
            if (c != '>')
                continue;
            if (PassReportSincePrompt())
                m_step = kFinishStep;
            m_sinceLastPrompt = m_received.size();
            if (m_step >= kFinishStep) {
                if (m_finishPrompts++ == 0)
                    m_receivedBeforeFinish = m_received.substr(0, m_received.size() - 1);
            } else {
                if (const std::string text = StepText(m_step); !text.empty())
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
            all += StepText(step);
        return all;
    }

private:
    std::string StepText(int step) const {
        return StepCommands(step,
                            m_action == Action::Evaluate ? RunKind::Evaluate : RunKind::Calibrate);
    }

    bool PassReportSincePrompt() const {
        return HasPassReport(std::string_view(m_received).substr(m_sinceLastPrompt));
    }

    Action m_action;
    int m_step = 0;
    int m_finishPrompts = 0;
    std::size_t m_sinceLastPrompt = 0;
    std::string m_received;
    std::string m_receivedBeforeFinish;
    std::vector<int> m_sent;
};
