// Whole runs in the real window against a peer that plays the instrument.
#include "InstrumentScript.h"

#include "DeviceAccess.h"
#include "LineRate.h"
#include "SerialRate.h"

#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
const char* const kRunningPrefix = "Vantrel (V1.0)[Running Compass Calibration] logging to ";
const char* const kFinishedPrefix = "Vantrel (V1.0)[Finished Calibration] Saved As ";
// Step 3 starts the capture. A panel already active then (from an earlier run, or since the
// port was opened late) also captures the prompt's own byte, which reaches it once the step
// has switched capture on.
const char* const kPromptByteForAnActivePanel = ">";

// Calls `record` right after each write of the port it watches; leaves the port when it goes,
// also when a check ends the test early.
struct AtTheWrite : PortReader {
    TApdComPort* port = nullptr;
    std::function<void()> record;
    void Watch(TApdComPort& watched) {
        port = &watched;
        port->AddReader(this);
    }
    ~AtTheWrite() override {
        if (port)
            port->RemoveReader(this);
    }
    void PortData(const char*, size_t) override {}
    void PortSent() override {
        if (record)
            record();
    }
};

class RunTest : public InstrumentTest {
protected:
    // The set-up pass to the capture start, then the capturing pass through step 6.
    void ToTheRoutine(RunKind run) {
        Press(run);
        SetUpPass();
        ReplyThrough(kRoutineStep - 1);
    }

    std::string HostCapture(const std::string& name) const {
        return prefix->HostDir("Data/") + name;
    }
    // The finishing prompt's own byte comes after capture was switched off.
    std::string Captured() const { return sent.substr(0, sent.size() - 1); }
};
} // namespace

TEST_F(RunTest, EvaluationFromTheButtonToCloseLeavesOneExactCapture) {
    auto config = TestInstrument();
    config.totalError = 1.23;
    UseInstrument(config);
    StartProgram();
    Press(RunKind::Evaluate);
    SetUpPass();
    const std::string name = "Vantrel.7788.261215100203.44.txt";
    EXPECT_EQ(form->Caption(), std::string(kRunningPrefix) + "C:\\Data\\" + name + " ");
    EXPECT_EQ(form->lblSerial->Caption(), "7788");
    EXPECT_EQ(form->lblDateTime->Caption(), "26/12/15,10:02:03.44");
    EXPECT_TRUE(form->AdTerminal1->hasFocus() || form->focusWidget() == form->AdTerminal1);
    ReplyThrough(kRoutineStep);
    EXPECT_EQ(form->StatusBar1->PanelText(), "Evaluating Compass");
    ReplyThrough(kFinishStep);
    EXPECT_EQ(form->Caption(), std::string(kFinishedPrefix) + "C:\\Data\\" + name);
    EXPECT_EQ(form->Button1->Caption(), "&Close");
    EXPECT_EQ(form->focusWidget(), form->Button1);
    EXPECT_EQ(form->lblTotalError->Caption(), "1.23 degrees");
    EXPECT_EQ(form->StatusBar1->PanelText(),
              "Compass Evaluation Complete. Total Error 1.23 degrees");
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Information");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(watcher.boxes[0].text, "Compass Evaluation Complete. \nTotal Error 1.23 degrees");
    EXPECT_EQ(ReadFile(HostCapture(name)), Captured());
    form->Button1->click();
    EXPECT_TRUE(Application->Terminated());
}

// A reply and its prompt in one chunk: the prompt's command is written before the window shows
// anything of the reply: the clock's or serial number's label (its text and size), the panel's
// screen, a paint. The values are taken before the command (the watchers come first) and shown
// once the answer has settled on the port's clock.
TEST_F(RunTest, APromptsCommandGoesOutBeforeTheReplyInItsChunkIsShown) {
    AtTheWrite atTheWrite;
    struct Seen {
        std::string caption;
        QString shown;
        uint64_t screenChanges = 0;
        int paints = -1;
    } seen;
    StartProgram();
    form->ApdComPort1->SetScheduler(time);
    form->AdTerminal1->SetScheduler(time);
    atTheWrite.Watch(*form->ApdComPort1);
    PaintCounter counter(form->AdTerminal1->viewport());
    TLabel* label = form->lblDateTime;
    atTheWrite.record = [&] {
        seen = {label->Caption(), label->text(), form->AdTTYEmulator1->Screen().ChangeCount(),
                counter.paints};
    };
    const auto settle = [&] {
        EXPECT_TRUE(WaitForQueuedCalls());
        EXPECT_TRUE(form->ApdComPort1->Answer().Due());
        time.Advance(AnswerWait::kQuiet);
        EXPECT_FALSE(form->ApdComPort1->Answer().Due());
    };
    Press(RunKind::Evaluate);
    Reply(); // the wake-up's: CR1
    Reply(); // Ts?
    ASSERT_TRUE(form->ApdComPort1->Answer().Due());
    const QString clockShownBefore = label->text();
    const std::string clockReply = Reply(); // the clock's reply and its prompt: PS0
    ASSERT_NE(clockReply.find(std::string("TS = ") + kInstrumentClock), std::string::npos);
    EXPECT_EQ(seen.caption, kInstrumentClock);
    EXPECT_EQ(seen.shown, clockShownBefore);
    EXPECT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(label->text(), clockShownBefore) << "shown while the answer was due";
    settle();
    EXPECT_EQ(label->text(), QString::fromLatin1(kInstrumentClock));
    EXPECT_EQ(label->size(), label->sizeHint());

    // With the panel on: a serial number's reply and its prompt.
    Reply(); // the capture start: CR1
    ASSERT_TRUE(WaitUntil([&] { return form->AdTerminal1->Registered(); }));
    Reply(); // Ts?
    instead["PS0"] = "\r\nInstrument S/N:  9911       Frequency: 614400 HZ";
    Reply(); // PS0
    ASSERT_TRUE(WaitForQueuedCalls());
    label = form->lblSerial;
    const QString serialShownBefore = label->text();
    const uint64_t changesBefore = form->AdTTYEmulator1->Screen().ChangeCount();
    counter.paints = 0;
    Reply(); // PS3
    EXPECT_EQ(seen.caption, "9911");
    EXPECT_EQ(seen.shown, serialShownBefore);
    EXPECT_EQ(seen.screenChanges, changesBefore) << "the panel worked on the chunk first";
    EXPECT_EQ(seen.paints, 0);
    settle();
    EXPECT_EQ(label->text(), QStringLiteral("9911"));
    EXPECT_EQ(label->size(), label->sizeHint());
    const TtyScreen& screen = form->AdTTYEmulator1->Screen();
    EXPECT_TRUE(WaitUntil([&] {
        return screen.RowText(screen.CursorBufferRow() - 1).substr(0, 21) ==
                   "Instrument S/N:  9911" &&
               counter.paints > 0;
    })) << screen.RowText(screen.CursorBufferRow() - 1);
}

// The capture start names its file in the window's title just before its command, while the
// answer before it is still due: the title is shown once that command's answer has settled, as
// the labels are. The panel it switches on joins the port from the loop, after the command, and
// still waits for that answer before it works on a chunk.
TEST_F(RunTest, TheCaptureStartsTitleAndPanelWaitForItsAnswer) {
    StartProgram();
    form->ApdComPort1->SetScheduler(time);
    form->AdTerminal1->SetScheduler(time);
    QString shownAtTheWrite;
    AtTheWrite atTheWrite;
    atTheWrite.record = [&] { shownAtTheWrite = form->windowTitle(); };
    atTheWrite.Watch(*form->ApdComPort1);
    Press(RunKind::Evaluate);
    Reply(); // CR1
    Reply(); // Ts?
    Reply(); // PS0
    const QString titleBefore = form->windowTitle();
    Reply(); // the capture start: CR1
    EXPECT_EQ(shownAtTheWrite, titleBefore);
    EXPECT_NE(form->Caption().find("logging to"), std::string::npos) << "taken at once";
    ASSERT_TRUE(WaitUntil([&] { return form->AdTerminal1->Registered(); }));
    const uint64_t changesBefore = form->AdTTYEmulator1->Screen().ChangeCount();
    Reply(); // Ts?
    EXPECT_TRUE(WaitForQueuedCalls());
    EXPECT_EQ(form->windowTitle(), titleBefore);
    EXPECT_EQ(form->AdTTYEmulator1->Screen().ChangeCount(), changesBefore);
    time.Advance(AnswerWait::kQuiet);
    EXPECT_TRUE(WaitForQueuedCalls());
    EXPECT_TRUE(form->windowTitle().contains("logging to")) << form->windowTitle().toStdString();
    EXPECT_GT(form->AdTTYEmulator1->Screen().ChangeCount(), changesBefore);
}

TEST_F(RunTest, CalibrationReportsTheCorrectedErrorAndAsksForAnEvaluation) {
    auto config = TestInstrument();
    config.totalError = 0.41;
    UseInstrument(config);
    StartProgram();
    ToTheRoutine(RunKind::Calibrate);
    ReplyThrough(kRoutineStep);
    EXPECT_EQ(form->StatusBar1->PanelText(), "Calibrating Compass");
    ReplyThrough(kFinishStep);
    EXPECT_EQ(form->StatusBar1->PanelText(),
              "Compass Calibration Complete.   Total Error 0.41 degrees  Identified and Corrected. "
              "Please Evaluate Compass to Ensure Acceptable Calibration");
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, "Compass Calibration Complete. \nTotal Error 0.41 degrees "
                                     "Identified and Corrected.\nPlease Evaluate Compass to "
                                     "Ensure Acceptable Calibration");
    EXPECT_EQ(ReadFile(HostCapture("Vantrel.7788.261215100203.44.txt")), Captured());
    EXPECT_EQ(form->Button1->Caption(), "&Close");
}

// One clock reading per program: later runs form the first run's name, and each takes the next
// free one, so that no finished record is emptied.
TEST_F(RunTest, EachRunOfOneProgramKeepsTheFirstClockAndAFileOfItsOwn) {
    StartProgram();
    const struct {
        RunKind run;
        const char* name;
    } runs[] = {
        {RunKind::Evaluate, "Vantrel.7788.261215100203.44.txt"},
        {RunKind::Calibrate, "Vantrel.7788.261215100203.44.2.txt"},
        {RunKind::Evaluate, "Vantrel.7788.261215100203.44.3.txt"},
    };
    std::vector<std::string> captured;
    for (const auto& run : runs) {
        Press(run.run);
        SetUpPass();
        if (&run != runs)
            sent = kPromptByteForAnActivePanel;
        ReplyThrough(kFinishStep);
        captured.push_back(Captured());
        Later(7min); // the next run's clock reply reads later
        EXPECT_EQ(form->Caption(), std::string(kFinishedPrefix) + "C:\\Data\\" + run.name);
        EXPECT_EQ(form->lblDateTime->Caption(), "26/12/15,10:02:03.44");
        EXPECT_EQ(DateStamp, "261215100203.44");
    }
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFile(HostCapture(runs[i].name)), captured[i]) << runs[i].name;
}

// Only a panel still active from an earlier run captures the prompt byte of the capture start.
TEST_F(RunTest, PromptByteOfTheCaptureStartIsCapturedOnlyInALaterRun) {
    // A pass report sends each run to its finish, so that the next run starts a file.
    auto config = TestInstrument();
    config.passReport = true;
    UseInstrument(config);
    StartProgram();
    const struct {
        const char* name;
        const char* before; // in the file before the reply to step 3's command
    } runs[] = {
        {"Vantrel.7788.261215100203.44.txt", ""},
        {"Vantrel.7788.261215100203.44.2.txt", ">"},
    };
    for (const auto& run : runs) {
        Press(RunKind::Evaluate);
        SetUpPass();
        const std::string capture = run.before + Reply();
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(HostCapture(run.name)) == capture; }))
            << run.name << ": " << ReadFile(HostCapture(run.name));
        ReplyThrough(kFinishStep);
        EXPECT_EQ(form->Caption(), std::string(kFinishedPrefix) + "C:\\Data\\" + run.name);
        Later(7min);
    }
}

// A run started again before its finish goes on in the file it has open, under the same name,
// with or without a clock reading: nothing of either run is lost, and no second file is made.
TEST_F(RunTest, ARunRestartedBeforeTheFinishGoesOnInTheOpenFile) {
    const struct {
        const char* name;
        bool clock;
        const char* file;
    } rows[] = {
        {"with a clock", true, "Vantrel.7788.261215100203.44.txt"},
        {"without a clock", false, "Vantrel.7788..txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UseInstrument(TestInstrument());
        instead.clear();
        if (!row.clock)
            instead["TS?"] = "\r\nno clock here";
        StartProgram();
        Press(RunKind::Evaluate);
        SetUpPass();
        Reply();
        const std::string firstRun = sent;
        Later(1h); // the second pass's clock reply reads later
        Press(RunKind::Evaluate);
        // Capture is on and the panel active: the second set-up pass goes into the file too.
        const std::string secondSetUp = SetUpPass();
        EXPECT_EQ(form->AdTerminal1->CaptureFile(), std::string("C:\\Data\\") + row.file);
        ReplyThrough(kFinishStep);
        EXPECT_EQ(form->Caption(), std::string(kFinishedPrefix) + "C:\\Data\\" + row.file);
        EXPECT_EQ(ReadFile(HostCapture(row.file)), firstRun + secondSetUp + Captured());
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(prefix->HostDir("Data")))
            ++files;
        EXPECT_EQ(files, 1u);
        delete form;
        form = nullptr;
    }
}

// Without a clock reply every run forms the same name; no run may empty a file that is already
// there, neither an earlier run's nor one that was there before the program started.
TEST_F(RunTest, RunsWithoutAClockReplyEachKeepAWholeFileUnderTheNextFreeName) {
    StartProgram();
    std::ofstream(HostCapture("Vantrel.7788..txt"), std::ios::binary) << "from before";
    const char* const names[] = {"Vantrel.7788..2.txt", "Vantrel.7788..3.txt"};
    std::vector<std::string> captured;
    instead["TS?"] = "\r\nno clock here";
    for (const char* name : names) {
        Press(RunKind::Evaluate);
        SetUpPass();
        if (name != names[0])
            sent = kPromptByteForAnActivePanel;
        EXPECT_EQ(form->Caption(), std::string(kRunningPrefix) + "C:\\Data\\" + name + " ");
        ReplyThrough(kFinishStep);
        EXPECT_EQ(form->Caption(), std::string(kFinishedPrefix) + "C:\\Data\\" + name);
        captured.push_back(Captured());
    }
    EXPECT_EQ(ReadFile(HostCapture("Vantrel.7788..txt")), "from before");
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(ReadFile(HostCapture(names[i])), captured[i]) << names[i];
}

// Whoever may write the output folder can predict the name and plant a link there: the capture
// start refuses it with its reason and the link's target keeps its content.
TEST_F(RunTest, ALinkPlantedAtTheNameIsRefusedAndItsTargetKept) {
    const struct {
        const char* name;
        bool symbolic;
        const char* reason;
    } rows[] = {{"symbolic link", true, "The name is a symbolic link."},
                {"hard link", false, "The file has other names (hard links)"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartProgram();
        watcher.boxes.clear();
        const std::string target = prefix->Path() + "/precious.txt";
        std::ofstream(target, std::ios::binary) << "precious";
        const std::string name = "Vantrel.7788.261215100203.44.txt";
        if (row.symbolic)
            std::filesystem::create_symlink(target, HostCapture(name));
        else
            std::filesystem::create_hard_link(target, HostCapture(name));
        Press(RunKind::Evaluate);
        SetUpPass(Answer::Nothing);
        ASSERT_TRUE(WaitUntil([&] { return !watcher.boxes.empty(); }));
        EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
        EXPECT_EQ(watcher.boxes[0].text.toStdString(), "Cannot create file \"" + prefix->Path() +
                                                           "/drive_c/Data/" + name + "\". " +
                                                           row.reason);
        EXPECT_EQ(ReadFile(target), "precious");
        EXPECT_EQ(StepCount, 3);
        delete form;
        form = nullptr;
    }
}

// Wine keeps a folder such as C:\Données\Œuvres € on disk under its UTF-8 name and writes the
// setting with \x escapes; an instrument may send bytes above 127 in its serial number.
TEST_F(RunTest, AFolderAndASerialBeyondAsciiNameTheFileAsTheHostSpellsThem) {
    auto settings = TestPrefix::DefaultSettings();
    settings["Current Output Directory"] = R"(str(1):"C:\\Donn\x00e9es\\\x152uvres \x20ac")";
    StartProgram(settings);
    const std::string hostDir = prefix->HostDir("Donn\xc3\xa9"
                                                "es/\xc5\x92"
                                                "uvres \xe2\x82\xac");
    std::filesystem::create_directories(hostDir);
    auto config = TestInstrument();
    config.serial = "N\xba"
                    "7";
    UseInstrument(config);
    Press(RunKind::Evaluate);
    SetUpPass();
    const std::string name = "C:\\Donn\xe9"
                             "es\\\x8c"
                             "uvres \x80\\Vantrel.N\xba"
                             "7.261215100203.44.txt";
    EXPECT_EQ(form->Caption(), std::string(kRunningPrefix) + name + " ");
    // The title is shown once the instrument's answer has settled.
    EXPECT_TRUE(WaitUntil([&] {
        return form->windowTitle().endsWith(
            QStringLiteral(u"C:\\Données\\Œuvres €\\Vantrel.Nº7.261215100203.44.txt "));
    })) << form->windowTitle().toStdString();
    ReplyThrough(kRoutineStep - 1);
    // The panel writes what it is handed from the event loop: wait for the last batch.
    const std::string file = hostDir + "/Vantrel.N\xc2\xba"
                                       "7.261215100203.44.txt";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(file) == sent; })) << ReadFile(file);
}

TEST_F(RunTest, OutputDirectoryIsNormalisedBeforeTheTest) {
    struct Row {
        const char* setting;
        const char* outputDir;
    };
    for (const Row& row : {Row{"C:\\Data", "C:\\Data\\"}, Row{"C:\\Data\\", "C:\\Data\\"}}) {
        auto settings = TestPrefix::DefaultSettings();
        settings["Current Output Directory"] = row.setting;
        StartProgram(settings);
        Press(RunKind::Evaluate);
        SetUpPass();
        EXPECT_EQ(OutputDir, row.outputDir);
        EXPECT_TRUE(std::filesystem::exists(HostCapture("Vantrel.7788.261215100203.44.txt")));
        delete form;
        form = nullptr;
    }
}

TEST_F(RunTest, AnEmptyOutputDirectoryMeansTheRootOfTheDrive) {
    auto settings = TestPrefix::DefaultSettings();
    settings["Current Output Directory"] = "";
    instead["TS?"] = "\r\nTS = 99/99/99,99:99:99.99 - x"; // no clock reads so
    StartProgram(settings);
    Press(RunKind::Evaluate);
    SetUpPass();
    EXPECT_EQ(OutputDir, "\\");
    const std::string name = "Vantrel.7788.999999999999.99.txt";
    EXPECT_EQ(form->Caption(), std::string(kRunningPrefix) + "\\" + name + " ");
    std::error_code ec;
    std::filesystem::remove("/" + name, ec); // created only where the test may write the root
}

TEST_F(RunTest, AMissingOutputDirectoryEndsTheProgramWithoutSendingMore) {
    auto settings = TestPrefix::DefaultSettings();
    settings["Current Output Directory"] = "C:\\Nowhere\\";
    StartProgram(settings);
    Press(RunKind::Evaluate);
    SetUpPass(Answer::Nothing);
    ASSERT_TRUE(WaitUntil([&] { return Application->Terminated(); }));
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Information");
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "Output directory does not exist.\nCheck your WinRiver configuration!\nC:\\Nowhere\\ "
              "is the folder " +
                  std::filesystem::canonical(prefix->Path()).string() +
                  "/drive_c/Nowhere/ on this computer: create it, or set another with "
                  "vantrel-setup --output DIR");
    // Shown in rows that break neither a path nor the command, and that fit the box.
    const QString rows = watcher.boxes[0].rows;
    EXPECT_TRUE(rows.contains("vantrel-setup --output DIR")) << rows.toStdString();
    EXPECT_TRUE(rows.contains(QString::fromStdString(
        std::filesystem::canonical(prefix->Path()).string() + "/drive_c/Nowhere/")))
        << rows.toStdString();
    EXPECT_LE(watcher.boxes[0].rowsWidth, watcher.boxes[0].labelWidth);
    EXPECT_EQ(form->Label5->Caption(), "22");
    EXPECT_EQ(StepCount, 23);
    EXPECT_FALSE(form->CommTimer->Enabled());
    EXPECT_EQ(form->AdTerminal1->Capture(), cmOff);
}

TEST_F(RunTest, PromptsWhileTheOutputDirectoryBoxIsOpenWaitForItAndOpenNoSecondBox) {
    auto settings = TestPrefix::DefaultSettings();
    settings["Current Output Directory"] = "C:\\Nowhere\\";
    StartProgram(settings);
    // The port's wait for a busy prompt handler passes on the manual clock, without waiting.
    form->ApdComPort1->SetScheduler(time);
    Press(RunKind::Evaluate);
    ReplyThrough(kCaptureStep - 1);
    const std::string before = peer.Received();
    // While the box is open (inside the prompt handler): a prompt every 100 ms, each with
    // half a second on the port's clock, ten in all, five times the port's wait.
    constexpr int kPrompts = 10;
    int prompts = 0;
    int stepWhileOpen = -1;
    size_t boxesWhileOpen = 0;
    QTimer prompter;
    prompter.setInterval(100ms);
    QObject::connect(&prompter, &QTimer::timeout, [&] {
        if (prompts == kPrompts || !watcher.OpenNow())
            return;
        peer.Send("\r\n>");
        time.Advance(500ms);
        ++prompts;
        stepWhileOpen = StepCount;
        boxesWhileOpen = watcher.boxes.size();
    });
    prompter.start();
    watcher.delay = 1500ms;
    peer.Send(TakeReply());
    ASSERT_TRUE(WaitUntil([&] { return Application->Terminated(); }));
    EXPECT_EQ(prompts, kPrompts);
    EXPECT_EQ(boxesWhileOpen, 1u);
    EXPECT_EQ(stepWhileOpen, 3) << "the handler is not entered again while its box is open";
    ASSERT_TRUE(WaitUntil([&] { return StepCount == 23 + kPrompts; }))
        << "each held prompt runs once the handler has returned: " << StepCount;
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(peer.Received(), before);
}

TEST_F(RunTest, TheNameTakesTheSerialTrimmedAndNeverLeavesTheOutputDirectory) {
    struct Row {
        const char* serial;
        const char* name;
    };
    const Row rows[] = {
        {" 77 \t", "Vantrel.77.261215100203.44.txt"},
        {"../../etc/x", "Vantrel..._.._etc_x.261215100203.44.txt"},
        {"C:\\Win*?", "Vantrel.C__Win__.261215100203.44.txt"},
    };
    for (const Row& row : rows) {
        auto config = TestInstrument();
        config.serial = row.serial;
        UseInstrument(config);
        StartProgram();
        Press(RunKind::Evaluate);
        SetUpPass();
        EXPECT_EQ(form->lblSerial->Caption(), row.serial);
        EXPECT_EQ(form->AdTerminal1->CaptureFile(), std::string("C:\\Data\\") + row.name);
        EXPECT_TRUE(std::filesystem::exists(HostCapture(row.name))) << row.name;
        delete form;
        form = nullptr;
    }
}

TEST_F(RunTest, WithoutSerialOrClockTheNameSaysUnknownAndHasTwoPeriods) {
    instead["TS?"] = "\r\nno clock here";
    instead["PS0"] = "\r\nno serial here";
    StartProgram();
    Press(RunKind::Evaluate);
    SetUpPass();
    EXPECT_EQ(form->AdTerminal1->CaptureFile(), "C:\\Data\\Vantrel.unknown..txt");
    EXPECT_TRUE(std::filesystem::exists(HostCapture("Vantrel.unknown..txt")));
}

TEST_F(RunTest, ACaptureFileThatCannotBeCreatedStopsTheRunAtStepThree) {
    StartProgram();
    // A folder where the file should go: the system refuses to create the file.
    std::filesystem::create_directories(HostCapture("Vantrel.7788.261215100203.44.txt"));
    Press(RunKind::Evaluate);
    SetUpPass(Answer::Nothing);
    ASSERT_TRUE(WaitUntil([&] { return !watcher.boxes.empty(); }));
    EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
    const std::string hostPath = prefix->Path() + "/drive_c/Data/Vantrel.7788.261215100203.44.txt";
    EXPECT_TRUE(watcher.boxes[0].text.startsWith("Cannot create file \"" +
                                                 QString::fromStdString(hostPath) + "\". "))
        << watcher.boxes[0].text.toStdString();
    EXPECT_EQ(StepCount, 3);
    EXPECT_FALSE(form->CommTimer->Enabled());
    EXPECT_EQ(form->AdTerminal1->Capture(), cmOn);
}

TEST_F(RunTest, APassReportBeforeTheRoutineSendsTheRunToItsFinish) {
    StartProgram();
    StepTimers();
    Press(RunKind::Evaluate);
    SetUpPass();
    // Reported before the prompt's step: that prompt runs the finish and sends nothing.
    Say("\r\nCompass performance not evaluated.\r\n>");
    EXPECT_EQ(StepCount, 14);
    EXPECT_EQ(PendingAction, 0);
    EXPECT_EQ(form->lblPass->Caption(), "1");
    EXPECT_EQ(form->Button1->Caption(), "&Close");
    EXPECT_TRUE(watcher.boxes.empty());
    // The watchdog of the set-up pass is still counting and ends the program.
    time.Advance(2000ms);
    ASSERT_TRUE(Application->Terminated());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Error");
}

TEST_F(RunTest, TotalErrorReportsWithoutARoutineOnlySetTheLabelAndTwoReportsShowTwice) {
    StartProgram();
    peer.Send("Total error: 3.3 <<");
    ASSERT_TRUE(WaitUntil([&] { return form->lblTotalError->Caption() == "3.3"; }));
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(form->StatusBar1->PanelText().rfind("Press ", 0), 0u);

    ToTheRoutine(RunKind::Evaluate);
    Reply(); // the routine starts
    peer.Send("Total error: 1 <<\r\nTOTAL ERROR: 2 <<");
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 2; }));
    EXPECT_EQ(watcher.boxes[0].text, "Compass Evaluation Complete. \nTotal Error 1");
    EXPECT_EQ(watcher.boxes[1].text, "Compass Evaluation Complete. \nTotal Error 2");
    EXPECT_EQ(form->lblTotalError->Caption(), "2");
}

TEST_F(RunTest, NothingIsDeliveredWhileTheResultBoxIsOpenAndAllOfItAfterwards) {
    StartProgram();
    ToTheRoutine(RunKind::Evaluate);
    Reply(); // the routine starts
    watcher.delay = 800ms;
    const int step = StepCount;
    int stepWhileOpen = -1;
    bool openAtCheck = false;
    std::string fileWhileOpen;
    const std::string capture = HostCapture("Vantrel.7788.261215100203.44.txt");
    QTimer::singleShot(500ms, [&] { // runs inside the box's own event loop
        openAtCheck = watcher.OpenNow();
        stepWhileOpen = StepCount;
        fileWhileOpen = ReadFile(capture);
    });
    const std::string text = "Total error: 1.5 <<\r\n>after the box>";
    peer.Send(text);
    ASSERT_TRUE(WaitUntil([&] { return StepCount == step + 2; }));
    EXPECT_TRUE(openAtCheck);
    EXPECT_EQ(stepWhileOpen, step); // no prompt while the box is open
    // What was read is in the file at once, the box holding its hand-over or not.
    EXPECT_TRUE(fileWhileOpen.ends_with(text)) << fileWhileOpen;
    EXPECT_EQ(form->lblTotalError->Caption(), "1.5");
}

namespace {
// A by-id style link of the prefix's own, which udev would point at the adapter's device.
std::string ByIdLink(const TestPrefix& prefix) {
    return prefix.Path() + "/by-id/usb-Adapter-if00-port0";
}

void PointLink(const std::string& link, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(target, link);
}

std::vector<std::string> LockFiles(const TestPrefix& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(prefix.LockDirectory()))
        names.push_back(entry.path().filename().string());
    return names;
}
} // namespace

TEST_F(RunTest, ALineLostMidRunKeepsItsFileAsReceivedAndTheRunAfterReplugWritesItsOwn) {
    StartProgram(TestPrefix::DefaultSettings(), true, [this](TestPrefix& p) {
        PointLink(ByIdLink(p), peer.SlavePath());
        p.LinkCom(1, ByIdLink(p));
    });
    ToTheRoutine(RunKind::Evaluate);
    ReplyThrough(kRoutineStep + 1);                        // the first half turn
    const std::string routine = "\r\n  Hdg  12.5   Pitch"; // a sample line cut off
    peer.Send(routine);
    sent += routine;
    const std::string first = HostCapture("Vantrel.7788.261215100203.44.txt");
    // Received means in the file: the panel writes each batch it is handed as it comes.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(first) == sent; }));
    const std::string beforeLoss = sent;
    const std::string oldDevice = peer.SlavePath();
    peer.HangUp();
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 1 && !watcher.OpenNow(); }));
    const std::string message = watcher.boxes[0].text.toStdString();
    EXPECT_EQ(message.rfind("Communication lost on COM1 (" + oldDevice + "): ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(
        "\nThe capture was saved as C:\\Data\\Vantrel.7788.261215100203.44.txt (" +
        std::filesystem::canonical(first).string() + ")."))
        << message;
    EXPECT_EQ(form->AdTerminal1->Capture(), cmOff);
    EXPECT_FALSE(form->ApdComPort1->Open());
    // The window says what became of the run: the file kept, the line lost, nothing to cancel.
    EXPECT_EQ(form->Caption(), "Vantrel (V1.0)[Line Lost] Saved As "
                               "C:\\Data\\Vantrel.7788.261215100203.44.txt");
    EXPECT_EQ(form->StatusBar1->PanelText(), "Line to the instrument lost. Plug it in again, then "
                                             "press \"Evaluate\" or \"Calibrate\"");
    EXPECT_EQ(form->Button1->Caption(), "&Close");
    EXPECT_FALSE(form->CommTimer->Enabled());

    // The adapter comes back under another device name (its old one taken meanwhile), behind
    // the same by-id link. The system frees the old name a moment after the last close.
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(oldDevice); }));
    PtyPeer other;
    peer.Replug();
    // A test running beside this one may have taken and freed the old name meanwhile; a second
    // replug makes its new pair while the old name is still held, so the name must change.
    if (peer.SlavePath() == oldDevice)
        peer.Replug();
    ASSERT_NE(peer.SlavePath(), oldDevice);
    PointLink(ByIdLink(*prefix), peer.SlavePath());
    Later(28min);
    Press(RunKind::Evaluate);
    SetUpPass();
    sent = kPromptByteForAnActivePanel;
    ReplyThrough(kFinishStep);
    // The program's one clock reading names the next run's file after the first.
    const std::string second = HostCapture("Vantrel.7788.261215100203.44.2.txt");
    EXPECT_EQ(form->Caption(),
              std::string(kFinishedPrefix) + "C:\\Data\\Vantrel.7788.261215100203.44.2.txt");
    EXPECT_EQ(ReadFile(second), Captured());
    EXPECT_EQ(ReadFile(first), beforeLoss)
        << "nothing of the later run in the interrupted one's file";
}

// A line lost mid-run ends the run's time limit: the loss is what is reported, not a silent
// instrument, and the program stays up. The run after a replug starts with the set-up pass's
// interval, wherever the loss came.
TEST_F(RunTest, ALostLineStopsTheWatchdogAndTheRunAfterReplugAllowsTheSetUpsInterval) {
    const struct {
        const char* name;
        int through; // the last step answered before the loss
    } rows[] = {
        {"lost in the first set-up pass", 1},
        {"lost in the capturing set-up pass", kCaptureStep + 1},
        {"lost in the routine", kRoutineStep},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        watcher.boxes.clear();
        UseInstrument(TestInstrument());
        StartProgram();
        StepTimers();
        Press(RunKind::Evaluate);
        ReplyThrough(row.through);
        ASSERT_EQ(form->CommTimer->Enabled(), row.through < kRoutineStep);
        peer.HangUp();
        ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 1 && !watcher.OpenNow(); }));
        EXPECT_TRUE(watcher.boxes[0].text.startsWith("Communication lost on COM1"));
        time.Advance(60s);
        EXPECT_EQ(watcher.boxes.size(), 1u) << "a Communications Error after the loss";
        EXPECT_TRUE(form->isVisible()) << "the program ended";

        peer.Replug();
        prefix->LinkCom(1, peer.SlavePath());
        form->btnTest->click();
        ASSERT_TRUE(peer.WaitFor("=====\r"));
        time.Advance(1999ms);
        EXPECT_EQ(watcher.boxes.size(), 1u);
        time.Advance(1ms);
        ASSERT_EQ(watcher.boxes.size(), 2u) << "the silent instrument reported after 2 s";
        EXPECT_TRUE(watcher.boxes[1].text.startsWith("Communications Error."));
        delete form;
        form = nullptr;
        peer.Replug();
    }
}

// A restarted run whose capture is refused (another instrument, whose name is taken by a link):
// the first run's file is closed and the window stops naming it at once; no caption ever names
// the refused file, after a pass report or a lost line either; the status bar says what stopped
// the run and what to do; and the refusal's box comes once per press, not at every prompt.
TEST_F(RunTest, ARestartWhoseCaptureIsRefusedNamesNoFileAndSaysWhatToDo) {
    StartProgram();
    Press(RunKind::Evaluate);
    SetUpPass();
    Reply(); // Ts?
    const std::string first = "C:\\Data\\Vantrel.7788.261215100203.44.txt";
    ASSERT_EQ(form->Caption(), std::string(kRunningPrefix) + first + " ");
    std::string firstFile;

    const std::string target = prefix->Path() + "/precious.txt";
    std::ofstream(target, std::ios::binary) << "precious";
    std::filesystem::create_symlink(target, HostCapture("Vantrel.5678.261215100203.44.txt"));
    auto other = TestInstrument();
    other.serial = "5678";
    UseInstrument(other);
    const auto namesAFile = [&] {
        const std::string shown = form->windowTitle().toStdString();
        return form->Caption().find("Vantrel.") != std::string::npos ||
               shown.find("Vantrel.") != std::string::npos;
    };
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        Press(RunKind::Evaluate);
        SetUpPass(Answer::Nothing);
        // The first file has everything before the prompt that closed it.
        if (press == 1)
            firstFile = sent.substr(0, sent.size() - 1);
        ASSERT_TRUE(WaitUntil([&] {
            return watcher.boxes.size() == static_cast<size_t>(press) && !watcher.OpenNow();
        }));
        EXPECT_TRUE(watcher.boxes.back().text.startsWith("Cannot create file"));
        EXPECT_FALSE(namesAFile()) << form->Caption();
        EXPECT_TRUE(WaitForQueuedCalls());
        EXPECT_FALSE(namesAFile()) << form->windowTitle().toStdString();
        EXPECT_EQ(StepCount, kCaptureStep);
        EXPECT_FALSE(form->CommTimer->Enabled());
        const std::string status = form->StatusBar1->PanelText();
        EXPECT_TRUE(status.starts_with("Run stopped: Cannot create file") &&
                    status.find("symbolic link") != std::string::npos &&
                    status.find("then press \"Evaluate\" or \"Calibrate\"") != std::string::npos &&
                    status.ends_with("vantrel-setup --output DIR and start Vantrel again"))
            << status;
        // Later prompts of the same press find the run stopped: no box, nothing sent.
        for (int i = 0; i < 2; ++i)
            Say("\r\n>", Answer::Nothing);
        EXPECT_EQ(watcher.boxes.size(), static_cast<size_t>(press));
        EXPECT_EQ(StepCount, kCaptureStep);
    }
    EXPECT_EQ(ReadFile(HostCapture("Vantrel.7788.261215100203.44.txt")), firstFile);
    EXPECT_EQ(ReadFile(target), "precious");

    Say("\r\nCompass performance not evaluated.\r\n>"); // the pass report ends the run
    EXPECT_FALSE(namesAFile()) << form->Caption();
    peer.HangUp();
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 3 && !watcher.OpenNow(); }));
    EXPECT_FALSE(watcher.boxes[2].text.contains("capture was saved"));
    EXPECT_FALSE(namesAFile()) << form->Caption();
}

struct LatePlugRow {
    const char* name;
    const char* comPort;
    // Sets up the prefix before the start (the adapter missing), then plugs the adapter in.
    std::function<void(TestPrefix&)> before;
    std::function<void(TestPrefix&, const std::string& device)> plugIn;
};

TEST_F(RunTest, AProgramStartedBeforeItsAdapterRunsOnceTheAdapterIsIn) {
    const LatePlugRow rows[] = {
        {"no COM link yet", "COM201", [](TestPrefix&) {},
         [](TestPrefix& p, const std::string& device) { p.LinkCom(201, device); }},
        {"by-id link not there yet", "COM1", [](TestPrefix& p) { p.LinkCom(1, ByIdLink(p)); },
         [](TestPrefix& p, const std::string& device) { PointLink(ByIdLink(p), device); }},
    };
    for (const LatePlugRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto settings = TestPrefix::DefaultSettings();
        settings["ADCP COM Port"] = row.comPort;
        watcher.boxes.clear();
        sent.clear();
        UseInstrument(TestInstrument());
        StartProgram(settings, true, row.before);
        ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 2 && !watcher.OpenNow(); }));
        EXPECT_TRUE(watcher.boxes[0].text.startsWith("ie_BadId - Specified comport doesn't exist"));

        row.plugIn(*prefix, peer.SlavePath());
        Press(RunKind::Evaluate);
        SetUpPass();
        sent = kPromptByteForAnActivePanel; // the panel went active as the late port opened
        ReplyThrough(kFinishStep);
        EXPECT_EQ(form->Caption(),
                  std::string(kFinishedPrefix) + "C:\\Data\\Vantrel.7788.261215100203.44.txt");
        EXPECT_EQ(ReadFile(HostCapture("Vantrel.7788.261215100203.44.txt")), Captured());
        EXPECT_EQ(watcher.boxes.size(), 3u) << "the total error's box only";
        form->Button1->click();
        delete form;
        form = nullptr;
        peer.Replug();
    }
}

TEST_F(RunTest, TheLinesLockFileLastsWhileOpenAndGoesOnEveryWayOut) {
    const struct {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"Close", [this] { form->Button1->click(); }},
        {"the window's close box", [this] { form->close(); }},
        {"the missing output directory's error close",
         [this] {
             std::filesystem::remove_all(prefix->HostDir("Data"));
             Press(RunKind::Evaluate);
             SetUpPass(Answer::Nothing);
             ASSERT_TRUE(WaitUntil([] { return StepCount == StepClosing + 1; }));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        StartProgram();
        // The device's name and its number.
        std::vector<std::string> locks = LockFileNames({peer.SlavePath()});
        ASSERT_EQ(locks.size(), 2u);
        std::vector<std::string> found = LockFiles(*prefix);
        std::sort(locks.begin(), locks.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, locks);
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        for (const std::string& lock : locks)
            EXPECT_EQ(ReadFile(prefix->LockDirectory() + "/" + lock), text);
        way.leave();
        // The program's end releases the window with its port.
        delete form;
        form = nullptr;
        EXPECT_TRUE(LockFiles(*prefix).empty());
        peer.Replug();
    }
}

TEST_F(RunTest, ARunAtARateOutsideTheTermiosTableFinishes) {
    auto settings = TestPrefix::DefaultSettings();
    settings["ADCP Baud Rate"] = "14400"; // offered by Windows, not in the termios table
    StartProgram(settings);
    EXPECT_TRUE(watcher.boxes.empty());
    ASSERT_TRUE(form->ApdComPort1->Open());
    // Root may open a line held exclusively; the rate is the line's, whoever asks.
    if (::geteuid() == 0) {
        const int probe =
            ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(LineRate(probe), 14400);
        ::close(probe);
    }
    Press(RunKind::Evaluate);
    SetUpPass();
    ReplyThrough(kFinishStep);
    EXPECT_EQ(form->Caption(),
              std::string(kFinishedPrefix) + "C:\\Data\\Vantrel.7788.261215100203.44.txt");
    EXPECT_EQ(ReadFile(HostCapture("Vantrel.7788.261215100203.44.txt")), Captured());
}
