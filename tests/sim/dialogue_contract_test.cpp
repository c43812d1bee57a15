// The simulator against the program's step table: a whole run, driven one command per prompt,
// must reach the finish with the report shown before it, whatever the chunking of the line.

#include "Instrument.h"
#include "LineNoise.h"
#include "ScriptedProgram.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::chrono_literals;
using Action = ScriptedProgram::Action;

namespace {

// What is left of a run once its instrument is gone: the program with all it received, the
// instrument's last mode, and the simulated time reached, which is not time spent by the test.
struct DrivenRun {
    ScriptedProgram program;
    Instrument::Mode modeAtEnd;
    std::chrono::milliseconds end;
};

// Delivers the instrument's output to the program in chunks of `chunk` bytes (0: as produced),
// the program's texts back to the instrument 1 ms apart, and lets the clock jump to the next timed
// event whenever both sides are quiet. Ends when nothing more will happen.
DrivenRun Drive(const InstrumentConfig& config, Action action, std::size_t chunk = 0,
                std::optional<double> noiseRate = std::nullopt) {
    Instrument instrument(config, 0ms);
    ScriptedProgram program(action);
    // The fixed seed makes a noisy run repeatable. Only the instrument's output passes through the
    // noise; the program's texts arrive unchanged.
    LineNoise noise(noiseRate.value_or(0.0), 7);
    auto now = 0ms;
    instrument.Receive(ScriptedProgram::WakeUp(), now);
    // The bound ends a run that never goes quiet; its state is returned as it stands, for the
    // caller's expectations to judge.
    for (int guard = 0; guard < 100'000; ++guard) {
        const std::string out = noise.Apply(instrument.TakeOutput());
        if (!out.empty()) {
            const std::size_t step = chunk == 0 ? out.size() : chunk;
            // `out` is not empty here, so the step is at least 1 and the loop moves on; substr
            // shortens the last chunk, so 10 bytes in sevens go as 7 and 3.
            for (std::size_t at = 0; at < out.size(); at += step) {
                for (const auto& text : program.Receive(std::string_view(out).substr(at, step))) {
                    now += 1ms;
                    instrument.Receive(text, now);
                }
            }
            // Replies produced during this pass are taken on the next one, before the clock may
            // jump to a timed event.
            continue;
        }
        if (const auto due = instrument.NextDue()) {
            // The 1 ms steps above may already have passed the due time, and the clock must not
            // run backwards.
            now = std::max(now, *due);
            instrument.Advance(now);
            continue;
        }
        break;
    }
    return {program, instrument.CurrentMode(), now};
}

} // namespace

// GoogleTest wants these names unique and made of letters, digits and underscores, as in
// "Calibrate_chunk7".
std::string ContractName(const ::testing::TestParamInfo<std::tuple<Action, std::size_t>>& param) {
    return std::string(std::get<0>(param.param) == Action::Evaluate ? "Evaluate" : "Calibrate") +
           "_chunk" + std::to_string(std::get<1>(param.param));
}

class StepTableContract : public ::testing::TestWithParam<std::tuple<Action, std::size_t>> {};

// Steps 0 to 12 take one prompt each and leave the count at 13. The next prompt is the finish and
// still moves the count, hence 14; a further prompt would give 15 and two finish prompts.
TEST_P(StepTableContract, RunReachesTheFinishWithOneReportBeforeIt) {
    const auto [action, chunk] = GetParam();
    const DrivenRun run = Drive(TestConfig(), action, chunk);
    const ScriptedProgram& program = run.program;

    EXPECT_EQ(program.FinishPrompts(), 1) << "exactly one prompt after step 12's wake-up";
    EXPECT_EQ(program.Step(), 14);
    EXPECT_EQ(run.modeAtEnd, Instrument::Mode::Command);
    // One 10 s rotation is the least an evaluation can take, and two the least for a calibration;
    // the rest of the dialogue only adds to that.
    EXPECT_GE(run.end, action == Action::Evaluate ? 10'000ms : 20'000ms)
        << "the turning takes its time";

    const std::string& before = program.ReceivedBeforeFinish();
    EXPECT_EQ(Count(before, "  Total error:   1.20 degrees  <<"), 1);
    EXPECT_EQ(Count(before, "<<"), 1);
    EXPECT_EQ(Count(before, "BREAK received"), 2) << "first wake-up and step 12's";
    // `before` stops just short of the finish prompt, so the remainder starts with that ">" and
    // any later line would show as a newline.
    EXPECT_EQ(Count(program.Received().substr(before.size()), "\n"), 0)
        << "nothing after the finish prompt";
}

// Two actions by three chunk sizes give six runs. Size 1 splits every watched text across calls,
// and 7 cuts at places unrelated to line ends.
INSTANTIATE_TEST_SUITE_P(EveryChunking, StepTableContract,
                         ::testing::Combine(::testing::Values(Action::Evaluate, Action::Calibrate),
                                            ::testing::Values(std::size_t{0}, std::size_t{1},
                                                              std::size_t{7})),
                         ContractName);

// The four texts the program picks out must each appear only where meant, and whole.
TEST(StepTableContract, WatchedTextsAppearOnlyInTheirReplies) {
    for (Action action : {Action::Evaluate, Action::Calibrate}) {
        const std::string all = Drive(TestConfig(), action).program.Received();
        EXPECT_EQ(Count(all, "TS = "), 2);
        // The last digit is left off so that any reading from 10:20:30 to 10:20:39 matches. Equal
        // counts here and above show that each "TS = " is followed by a whole clock text.
        EXPECT_EQ(Count(all, "TS = 25/03/14,10:20:3"), 2);
        EXPECT_EQ(CountNoCase(all, "Instrument S/N:  "), 2);
        EXPECT_EQ(Count(all, "Instrument S/N:  4321       Frequency:"), 2);
        EXPECT_EQ(CountNoCase(all, "Total error:"), 1);
        EXPECT_EQ(CountNoCase(all, "Compass performance not evaluated"), 0);
        EXPECT_EQ(Count(all, "<<"), 1);
    }
}

// The prompt after the pass report sets the count to 13 and is itself the finish, so no later step
// is sent. The single "BREAK received" belongs to the first wake-up.
TEST(StepTableContract, PassReportSendsTheRunToItsFinishAtOnce) {
    InstrumentConfig config = TestConfig();
    config.passReport = true;
    for (Action action : {Action::Evaluate, Action::Calibrate}) {
        const DrivenRun run = Drive(config, action);
        EXPECT_EQ(run.program.FinishPrompts(), 1);
        EXPECT_EQ(run.modeAtEnd, Instrument::Mode::Command);
        EXPECT_EQ(Count(run.program.Received(), "Total error"), 0);
        EXPECT_EQ(Count(run.program.Received(), "BREAK received"), 1) << "step 12 never ran";
    }
}

TEST(StepTableContract, FaultsThatKeepThePromptsStillFinish) {
    struct Case {
        const char* name;
        InstrumentConfig config;
        int reports;
    };
    // Each case starts from a fresh TestConfig, so it differs from the plain run by its own fault
    // only.
    auto with = [](auto change) {
        InstrumentConfig config = TestConfig();
        change(config);
        return config;
    };
    const Case cases[] = {
        {"two reports", with([](InstrumentConfig& c) { c.twoReports = true; }), 2},
        {"serial number cut", with([](InstrumentConfig& c) { c.cutReplies = {"PS0"}; }), 1},
        {"clock cut", with([](InstrumentConfig& c) { c.cutReplies = {"TS?"}; }), 1},
        {"report cut", with([](InstrumentConfig& c) {
             // The same case runs for both actions, and with these two replies cut neither run
             // shows a "<<", though the finish prompt still comes.
             c.cutReplies = {"AX", "AF"};
         }),
         0},
    };
    for (const auto& c : cases) {
        for (Action action : {Action::Evaluate, Action::Calibrate}) {
            const DrivenRun run = Drive(c.config, action);
            EXPECT_EQ(run.program.FinishPrompts(), 1) << c.name;
            EXPECT_EQ(Count(run.program.ReceivedBeforeFinish(), "<<"), c.reports) << c.name;
        }
    }
}

TEST(StepTableContract, NoiseNeverAddsAPrompt) {
    for (Action action : {Action::Evaluate, Action::Calibrate}) {
        // Without a pass report the count moves by one per prompt, so 14 is also the number of
        // prompts received; a ">" made by noise would raise it.
        const DrivenRun run = Drive(TestConfig(), action, 0, 0.3);
        EXPECT_EQ(run.program.FinishPrompts(), 1);
        EXPECT_EQ(run.program.Step(), 14);
    }
}

TEST(StepTableContract, SilenceStopsTheRunWhereTheInstrumentFallsSilent) {
    struct Case {
        int silentAfter;
        int stepReached; // prompts received
    };
    // The instrument answers N commands; the banner counts as one prompt.
    for (const Case c : {Case{0, 0}, Case{2, 3}, Case{7, 8}, Case{8, 13}}) {
        InstrumentConfig config = TestConfig();
        config.silentAfter = c.silentAfter;
        const DrivenRun run = Drive(config, Action::Evaluate);
        EXPECT_EQ(run.program.Step(), c.stepReached) << "silent after " << c.silentAfter;
        // Even the last case is unfinished: a count of 13 means the next prompt would be the
        // finish, and that prompt never arrives.
        EXPECT_FALSE(run.program.Finished()) << "silent after " << c.silentAfter;
    }
}
