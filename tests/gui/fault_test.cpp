// Hostile and broken input against the real window: random bytes and floods on the line,
// replies that never end, endless lines, a full or read-only disk under the capture, a
// program killed mid-capture, and a settings file that is garbage. (A line hung up mid-run is
// covered by comport_test and the end-to-end hang-up test.)
#include "InstrumentScript.h"

#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

long OwnRssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A file system mounted over a folder for one test, taken away again when the test ends.
class Mount {
public:
    Mount(const std::string& target, const char* type, unsigned long flags, const char* options)
        : m_target(target) {
        m_mounted = ::mount(type, target.c_str(), type, flags, options) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    // A read-only view of the folder itself.
    static std::unique_ptr<Mount> ReadOnly(const std::string& target) {
        auto m = std::make_unique<Mount>(target, nullptr, 0, nullptr);
        m->m_mounted = ::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        m->m_error = m->m_mounted ? 0 : errno;
        if (m->m_mounted && ::mount(nullptr, target.c_str(), nullptr,
                                    MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            m->m_error = errno;
            ::umount2(target.c_str(), MNT_DETACH);
            m->m_mounted = false;
        }
        return m;
    }
    ~Mount() {
        if (m_mounted)
            ::umount2(m_target.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool Mounted() const { return m_mounted; }
    std::string Why() const { return std::strerror(m_error); }

private:
    std::string m_target;
    bool m_mounted = false;
    int m_error = 0;
};

// What the program sends for the prompts of a run that no button started: the set-up commands,
// nothing at step 7, and nothing from the finish on.
const std::string kStrayRunCommands = StepCommands(0, kFinishStep, RunKind::Stray);

class FaultTest : public InstrumentTest {
protected:
    // Evaluate, then the set-up pass up to the capture start (step 3).
    void StartRun() {
        Press(RunKind::Evaluate);
        SetUpPass();
    }

    // Steps 4 to 7: after them the watchdog is off for the rest of the run.
    void ToTheRoutine() { ReplyThrough(kRoutineStep); }

    std::string ScreenRow(int fromCursor) const {
        const TtyScreen& screen = form->AdTerminal1->Emulator()->Screen();
        std::string row(screen.RowText(screen.CursorBufferRow() + fromCursor));
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }

    std::string HostData(const std::string& name = "") const {
        return prefix->HostDir("Data") + "/" + name;
    }
    // The capture file's path as the program names it in its messages: where C:\ leads.
    std::string NamedPath(const std::string& name) const {
        return prefix->Path() + "/drive_c/Data/" + name;
    }
};

TEST_F(FaultTest, TenMegabytesOfRandomBytesRunAStepPerPromptAndLeaveMemoryBounded) {
    StartProgram();
    const std::string noise = RandomBytes(10 << 20, 1);
    const auto prompts = static_cast<int>(std::count(noise.begin(), noise.end(), '>'));
    const long before = OwnRssKb();
    for (size_t at = 0; at < noise.size(); at += 64 << 10)
        peer.Send(noise.substr(at, 64 << 10));
    ASSERT_TRUE(WaitUntil([&] { return StepCount == prompts; }, 120s))
        << StepCount << " of " << prompts;
    EXPECT_EQ(peer.Received(), kStrayRunCommands);
    EXPECT_EQ(form->Label5->Caption(), std::to_string(prompts - 1));
    EXPECT_TRUE(watcher.boxes.empty());
#ifndef VANTREL_SANITIZED // the sanitizer keeps freed memory in quarantine
    EXPECT_LT(OwnRssKb() - before, 32 * 1024) << "kB grown while 10 MB went through";
#else
    (void)before;
#endif
    // Still serving the operator and the line.
    form->btnTest->click();
    ASSERT_TRUE(peer.WaitFor(kStrayRunCommands + "=====\r"));
    EXPECT_TRUE(Prompt("CR1\r"));
}

TEST_F(FaultTest, AFloodOfPromptsRunsOneStepEachAndTheRunThrough) {
    StartProgram();
    constexpr int kPrompts = 20000;
    peer.Send(std::string(kPrompts, '>'));
    ASSERT_TRUE(WaitUntil([&] { return StepCount == kPrompts; }, 60s)) << StepCount;
    EXPECT_EQ(peer.Received(), kStrayRunCommands);
    EXPECT_EQ(form->Label5->Caption(), std::to_string(kPrompts - 1));
    // Step 3 started a capture and step 13 finished it.
    EXPECT_EQ(form->AdTerminal1->Capture(), cmOff);
    EXPECT_EQ(form->Button1->Caption(), "&Close");
    EXPECT_TRUE(std::filesystem::exists(HostData("Vantrel.unknown..txt")));
    EXPECT_TRUE(watcher.boxes.empty());
}

TEST_F(FaultTest, AReplyWithoutItsEndStringIsCollectedUntilTheEndComesAndTheRunGoesOn) {
    // The clock reply stops after the reading, without its "-": that watcher collects everything
    // from here on, and the others see nothing, so the serial number goes unnoticed. The end
    // string comes at last in the beam geometry's first elevation, "-70.00".
    auto config = TestInstrument();
    config.cutReplies = {"TS?"};
    UseInstrument(config);
    StartProgram();
    Press(RunKind::Evaluate);
    const std::string setUp = SetUpPass();
    EXPECT_EQ(form->lblDateTime->Caption(), "unknown");
    EXPECT_EQ(form->lblSerial->Caption(), "unknown");
    EXPECT_EQ(form->AdTerminal1->CaptureFile(), "C:\\Data\\Vantrel.unknown..txt");
    ReplyThrough(kRoutineStep - 1);
    EXPECT_EQ(form->lblDateTime->Caption(), "unknown");
    EXPECT_EQ(form->lblSerial->Caption(), "unknown");
    EXPECT_TRUE(watcher.boxes.empty());

    Reply(); // the beam geometry
    const std::string said = setUp + sent;
    const size_t from = said.find("TS = ") + 5;
    std::string packet = said.substr(from, said.find('-', from) - from);
    packet.erase(packet.find_last_not_of(' ') + 1); // as the label shows it
    ASSERT_TRUE(WaitUntil([&] { return form->lblDateTime->Caption() != "unknown"; }));
    EXPECT_EQ(form->lblDateTime->Caption(), packet);
    EXPECT_EQ(packet.rfind(std::string(kInstrumentClock) + "\r\n>", 0), 0u) << packet;
    EXPECT_NE(packet.find("Instrument S/N:  7788"), std::string::npos) << packet;
    EXPECT_TRUE(packet.ends_with("Azimuth\r\n  1")) << packet;
    EXPECT_EQ(form->lblSerial->Caption(), "unknown");
    // Everyone starts afresh after the end string.
    const size_t serial = said.rfind("\r\n    Instrument S/N:");
    Say(said.substr(serial, said.find("\r\n>", serial) - serial));
    EXPECT_TRUE(WaitUntil([&] { return form->lblSerial->Caption() == "7788"; }));
    // The panel captures once the answer to the last command has settled.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(HostData("Vantrel.unknown..txt")) == sent; }))
        << ReadFile(HostData("Vantrel.unknown..txt"));
}

// A start string and then a flood without the end string: the watcher gives the packet up at
// its limit instead of holding everything, and still catches the next real report.
TEST_F(FaultTest, AFloodAfterAStartStringIsNotHeldAndALaterReportIsCaught) {
    StartProgram();
    // The window's first paint (backing store, glyphs) is not growth under the flood.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    const long before = OwnRssKb();
    peer.Send("\r\nTotal error:");
    const std::string flood(64 << 10, 'x');
    for (int i = 0; i < 256; ++i) // 16 MB
        peer.Send(flood);
    peer.Send("\r\nTotal error: 2.5 <<\r\n");
    ASSERT_TRUE(WaitUntil([&] { return form->lblTotalError->Caption() == "2.5"; }, 60s))
        << form->lblTotalError->Caption().size() << " characters shown";
#ifndef VANTREL_SANITIZED // the sanitizer keeps freed memory in quarantine
    EXPECT_LT(OwnRssKb() - before, 8 * 1024) << "kB grown while 16 MB went through";
#else
    (void)before;
#endif
    EXPECT_TRUE(watcher.boxes.empty());
}

// Serial number and total error as long as a packet may be: the window shows them cut, with an
// ellipsis, in the labels, the status bar and the boxes, and keeps them whole.
TEST_F(FaultTest, LongTextsFromTheInstrumentAreShownCutAndKeptWhole) {
    StartProgram();
    const std::string serial(60000, '7');
    const std::string total(60000, '9');
    const QChar ellipsis(0x2026);
    const auto cut = [&](const QString& shown) {
        return shown.endsWith(ellipsis) && shown.size() < 20000;
    };
    auto config = TestInstrument();
    config.serial = serial;
    UseInstrument(config);
    Press(RunKind::Evaluate);
    // The capture start: a file name this long cannot be created.
    SetUpPass(Answer::Nothing);
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 1; }));
    EXPECT_TRUE(watcher.boxes[0].text.startsWith("Cannot create file"));
    EXPECT_TRUE(cut(watcher.boxes[0].text)) << watcher.boxes[0].text.size();
    EXPECT_EQ(form->lblSerial->Caption(), serial);
    // Shown once the instrument's answer has settled.
    EXPECT_TRUE(WaitUntil([&] { return cut(form->lblSerial->text()); }))
        << form->lblSerial->text().size();
    // No file, so no caption names one.
    EXPECT_EQ(form->Caption(), "Vantrel  Version 1.00");
    // The status bar says why the run stopped, cut as the box is.
    EXPECT_TRUE(WaitUntil([&] { return cut(form->StatusBar1->ShownPanelText()); }));
    // The next prompt finds the run stopped: no second box, nothing sent.
    Say("\r\n>", Answer::Nothing);
    EXPECT_EQ(watcher.boxes.size(), 1u);
    // A run whose serial number a file name can carry goes on to a total error as long.
    UseInstrument(TestInstrument());
    StartRun();
    ToTheRoutine();
    Say("\r\nTotal error: " + total + " <<\r\n");
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 2; }));
    EXPECT_TRUE(cut(watcher.boxes[1].text)) << watcher.boxes[1].text.size();
    EXPECT_EQ(form->lblTotalError->Caption(), total);
    EXPECT_TRUE(WaitUntil([&] { return cut(form->lblTotalError->text()); }));
    EXPECT_EQ(form->StatusBar1->PanelText(), "Compass Evaluation Complete. Total Error " + total);
    EXPECT_TRUE(WaitUntil([&] { return cut(form->StatusBar1->ShownPanelText()); }));
}

TEST_F(FaultTest, AMegabyteLineWrapsIsCapturedWholeAndThePromptsGoOn) {
    StartProgram();
    StartRun();
    ToTheRoutine();
    const std::string line(1 << 20, 'x');
    Say("\r\n" + line + "\r\nend of the long line\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ScreenRow(-1) == "end of the long line"; }, 30s));
    EXPECT_EQ(ScreenRow(-2), std::string((1 << 20) % 80, 'x'));
    EXPECT_EQ(ScreenRow(-3), std::string(80, 'x'));
    ReplyThrough(10); // the results' menu
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(HostData("Vantrel.7788.261215100203.44.txt")) == sent; }));
}

TEST_F(FaultTest, AFullDiskUnderTheCaptureIsReportedOnceAndTheRunGoesOn) {
    StartProgram();
    const Mount tmpfs(HostData(), "tmpfs", 0, "size=64k");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << tmpfs.Why();
    StartRun();
    ToTheRoutine();
    std::string text;
    for (int i = 0; text.size() < (256 << 10); ++i)
        text += "  Hdg " + std::to_string(i % 360) + ".0   Pitch   0.2   Roll  -0.3\r\n";
    for (size_t at = 0; at < text.size(); at += 16 << 10)
        Say(text.substr(at, 16 << 10));
    Say("\r\nstill shown\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ScreenRow(-1) == "still shown"; }, 30s));
    ASSERT_TRUE(WaitUntil([&] { return !watcher.boxes.empty(); }));
    ASSERT_TRUE(WaitForQueuedCalls()); // a second report would have been posted by now
    const std::string name = "Vantrel.7788.261215100203.44.txt";
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "Cannot write to file \"" + NamedPath(name) + "\". " + std::strerror(ENOSPC) + ".");
    ReplyThrough(10); // the results' menu
    // The file holds what came before the disk filled, and nothing out of order.
    const std::string captured = ReadFile(HostData(name));
    EXPECT_GT(captured.size(), 0u);
    EXPECT_LT(captured.size(), sent.size());
    EXPECT_EQ(captured, sent.substr(0, captured.size()));
}

// A capture file that cannot be created stops the run at the capture start with the reason; the
// window claims no capture and says the run is stopped. Later prompts find it stopped (no second
// box), also once the cause is gone; the next press tries again, and the run is whole and its
// file complete.
TEST_F(FaultTest, ACaptureFileThatCannotBeCreatedStopsTheRunUntilItCanBe) {
    const std::string name = "Vantrel.7788.261215100203.44.txt";
    struct Cause {
        const char* name;
        std::string reason;
        // Puts the cause in place (false: not possible here); then takes it away.
        std::function<bool()> make;
        std::function<void()> mend;
    };
    std::unique_ptr<Mount> readOnly;
    const std::string target = "/precious.txt"; // under the prefix
    const Cause causes[] = {
        {"read-only folder", std::string(std::strerror(EROFS)) + ".",
         [&] {
             readOnly = Mount::ReadOnly(HostData());
             return readOnly->Mounted();
         },
         [&] { readOnly.reset(); }},
        {"symbolic link", "The name is a symbolic link.",
         [&] {
             std::ofstream(prefix->Path() + target, std::ios::binary) << "precious";
             std::filesystem::create_symlink(prefix->Path() + target, HostData(name));
             return true;
         },
         [&] { std::filesystem::remove(HostData(name)); }},
        {"hard link", "The file has other names (hard links)",
         [&] {
             std::ofstream(prefix->Path() + target, std::ios::binary) << "precious";
             std::filesystem::create_hard_link(prefix->Path() + target, HostData(name));
             return true;
         },
         [&] { std::filesystem::remove(HostData(name)); }},
    };
    for (const Cause& cause : causes) {
        for (const bool byButton : {false, true}) {
            SCOPED_TRACE(std::string(cause.name) +
                         (byButton ? ", then Evaluate" : ", then a prompt and Evaluate"));
            watcher.boxes.clear();
            UseInstrument(TestInstrument());
            StartProgram();
            if (!cause.make()) {
                std::cout << "skipped: cannot mount the folder read-only here: " << readOnly->Why()
                          << "\n";
                delete form;
                form = nullptr;
                continue;
            }
            Press(RunKind::Evaluate);
            SetUpPass(Answer::Nothing); // step 3 fails: nothing is sent
            const std::string failure =
                "Cannot create file \"" + NamedPath(name) + "\". " + cause.reason;
            ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 1 && !watcher.OpenNow(); }));
            EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
            EXPECT_EQ(watcher.boxes[0].text.toStdString(), failure);
            EXPECT_EQ(StepCount, 3);
            EXPECT_FALSE(form->CommTimer->Enabled());
            EXPECT_EQ(form->Caption(), "Vantrel  Version 1.00");
            EXPECT_FALSE(form->AdTerminal1->CaptureFileOpen());
            EXPECT_EQ(form->StatusBar1->PanelText().rfind("Run stopped: " + failure, 0), 0u)
                << form->StatusBar1->PanelText();
            // A prompt finds the run stopped: no box, nothing sent.
            Say("\r\n>", Answer::Nothing);
            EXPECT_EQ(watcher.boxes.size(), 1u);
            EXPECT_EQ(StepCount, 3);
            EXPECT_EQ(form->Caption(), "Vantrel  Version 1.00");

            cause.mend();
            if (!byButton) { // mended, the run still waits for a press
                Say("\r\n>", Answer::Nothing);
                EXPECT_EQ(StepCount, 3);
            }
            StartRun();
            EXPECT_EQ(form->Caption(),
                      "Vantrel (V1.0)[Running Compass Calibration] logging to C:\\Data\\" + name +
                          " ");
            ReplyThrough(kFinishStep);
            EXPECT_EQ(form->Caption(),
                      "Vantrel (V1.0)[Finished Calibration] Saved As C:\\Data\\" + name);
            EXPECT_EQ(form->Button1->Caption(), "&Close");
            EXPECT_EQ(ReadFile(HostData(name)), sent.substr(0, sent.size() - 1));
            if (std::filesystem::exists(prefix->Path() + target)) {
                EXPECT_EQ(ReadFile(prefix->Path() + target), "precious");
            }
            delete form;
            form = nullptr;
        }
    }
}

// A pass report while the capture start keeps failing leads to the finish: with no file, the
// window claims none.
TEST_F(FaultTest, AFinishWithoutACaptureFileClaimsNoSavedFile) {
    StartProgram();
    std::filesystem::create_directories(HostData("Vantrel.7788.261215100203.44.txt"));
    Press(RunKind::Evaluate);
    SetUpPass(Answer::Nothing);
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() == 1 && !watcher.OpenNow(); }));
    Say("\r\nCompass performance not evaluated.\r\n>");
    EXPECT_EQ(StepCount, 14);
    EXPECT_EQ(form->Caption(), "Vantrel  Version 1.00");
    EXPECT_EQ(form->Button1->Caption(), "&Cancel");
    EXPECT_EQ(form->AdTerminal1->Capture(), cmOff);
}

struct GarbageRow {
    const char* name;
    std::string text;
};

// A program start whose settings file `make` puts in place (given its path); the WinRiver
// box is expected, as for a file without the settings.
class SettingsFileTest : public FormTest {
protected:
    void StartWithSettingsFile(const std::function<void(const std::string&)>& make) {
        watcher.boxes.clear();
        ResetRunStateToProgramStart();
        prefix.reset();
        prefix = std::make_unique<TestPrefix>();
        prefix->LinkCom(1, peer.SlavePath());
        const std::string reg = prefix->Path() + "/user.reg";
        std::filesystem::remove(reg);
        make(reg);
        delete form;
        form = new TForm1;
        Form1 = form;
        Application->SetMainForm(form);
        StepTimers();
        GuardedCall([this] { form->FormCreate(); });
        form->show();
        ASSERT_EQ(watcher.boxes.size(), 1u);
        EXPECT_EQ(watcher.boxes[0].title, "Error");
        EXPECT_TRUE(
            watcher.boxes[0].text.startsWith("Error... WinRiver 10.04 or greater required!"));
        EXPECT_FALSE(form->ApdComPort1->Open());
    }
};

class GarbageSettingsTest : public SettingsFileTest,
                            public ::testing::WithParamInterface<GarbageRow> {};

TEST_P(GarbageSettingsTest, TheWinRiverBoxAppearsAndTheWindowClosesItself) {
    StartWithSettingsFile([](const std::string& reg) {
        std::ofstream(reg, std::ios::binary | std::ios::trunc) << GetParam().text;
    });
    time.Advance(500ms);
    EXPECT_FALSE(form->isVisible());
}

const std::string kKey =
    "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n";

INSTANTIATE_TEST_SUITE_P(
    Fault, GarbageSettingsTest,
    ::testing::Values(
        GarbageRow{"RandomBytes", RandomBytes(64 << 10, 2)},
        GarbageRow{"HeaderThenRandomBytes", "WINE REGISTRY Version 2\n" + RandomBytes(64 << 10, 3)},
        GarbageRow{"SettingsKeyThenRandomBytes", kKey + RandomBytes(64 << 10, 4)},
        GarbageRow{"SettingsKeyThenBrokenValues",
                   kKey + "\"ADCP COM Port\"=\"COM1\n\"ADCP COM Port\"=hex:zz\n"
                          "\"ADCP COM Port\"=str(2:\"x\"\n\"ADCP COM Port\" \"COM1\"\n"}),
    [](const ::testing::TestParamInfo<GarbageRow>& row) { return std::string(row.param.name); });

// A settings file that is no file: a FIFO (which nobody writes) or a folder. The start must not
// wait on it; it counts as unreadable, so the WinRiver box follows.
TEST_F(SettingsFileTest, ASettingsFileThatIsNoRegularFileMeansNoSettings) {
    SCOPED_TRACE("FIFO");
    StartWithSettingsFile(
        [](const std::string& reg) { ASSERT_EQ(::mkfifo(reg.c_str(), 0600), 0); });
    SCOPED_TRACE("folder");
    StartWithSettingsFile([](const std::string& reg) { std::filesystem::create_directory(reg); });
}

// The real program in a child process (on the prefix the test made), killed at the end.
class ProgramProcess {
public:
    ProgramProcess() {
        // Everything the child needs is made before the fork: this process has threads, so the
        // child may only exec.
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[] = VANTREL_EXE;
        char* argv[] = {program, nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execve(program, argv, envp.data());
            ::_exit(127);
        }
    }
    ~ProgramProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // SIGKILL, and true once the program has ended by it.
    bool Kill() {
        if (::kill(m_pid, SIGKILL) != 0)
            return false;
        int status = 0;
        const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return reaped && WIFSIGNALED(status);
    }

private:
    pid_t m_pid = -1;
};

// A run that no button started: stray prompts lead it through the set-up pass, step 3 switches
// capture on and step 7 the watchdog off. Gives the capture file's host path.
std::string StrayRunToTheRoutine(PtyPeer& peer, TestPrefix& prefix) {
    std::string expected;
    for (int step = 0; step < kRoutineStep; ++step) {
        expected += StepCommands(step, RunKind::Stray);
        peer.Send(">");
        EXPECT_TRUE(WaitUntil([&] { return peer.Received() == expected; }, 20s)) << peer.Received();
    }
    peer.Send(">");
    const std::string capture = prefix.HostDir("Data/Vantrel.unknown..txt");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(capture).ends_with(">"); }));
    return capture;
}

// The real program, killed outright while it captures: the file holds every byte the
// program had received, as the panel writes each batch straight through to the system.
TEST(FaultProcessTest, KilledMidCaptureTheFileHoldsEveryByteReceivedBefore) {
    PtyPeer peer;
    TestPrefix prefix;
    prefix.LinkCom(1, peer.SlavePath());
    ProgramProcess program;
    ASSERT_TRUE(program.Started());
    const std::string capture = StrayRunToTheRoutine(peer, prefix);
    ASSERT_FALSE(HasFailure());

    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "  Hdg " + std::to_string(i % 360) + ".0   Pitch   0.2   Roll  -0.3\r\n";
    peer.Send(body);
    peer.Send("tail 7");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(capture).ends_with(body + "tail 7"); }));
    const std::string held = ReadFile(capture);
    ASSERT_TRUE(program.Kill());
    EXPECT_EQ(ReadFile(capture), held);
}

// Killed right after a command, while the window waits for its answer before it shows anything:
// the bytes before each prompt were read (the program answered the prompt) and so are in the
// file, although the panel has shown none of them yet.
TEST(FaultProcessTest, KilledWhileAnAnswerIsAwaitedTheFileHoldsEveryByteRead) {
    PtyPeer peer;
    TestPrefix prefix;
    prefix.LinkCom(1, peer.SlavePath());
    ProgramProcess program;
    ASSERT_TRUE(program.Started());
    const std::string capture = StrayRunToTheRoutine(peer, prefix);
    ASSERT_FALSE(HasFailure());
    for (const char* quiet : {"eight>", "nine>"}) { // steps 8 and 9 send nothing
        peer.Send(quiet);
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(capture).ends_with(quiet); }));
    }
    const std::string before = ReadFile(capture);
    auto lines = [](const char* tag, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += std::string("  ") + tag + " " + std::to_string(i) + "  Hdg 12.5 Pitch 0.2\r\n";
        return text;
    };
    // Step 10 answers with "D", "c" and " "; step 11 sends nothing; step 12 sends the wake-up.
    const std::string a = lines("a", 30), b = lines("b", 20), c = lines("c", 20);
    const size_t sent = peer.Received().size();
    peer.Send(a + ">");
    ASSERT_TRUE(WaitUntil([&] { return peer.Received().size() >= sent + 3; }, 20s));
    peer.Send(b + ">" + c + ">");
    ASSERT_TRUE(peer.WaitFor("=====\r", 20s));
    ASSERT_TRUE(program.Kill());
    const std::string read = before + a + ">" + b + ">" + c;
    const std::string file = ReadFile(capture);
    // The last prompt's own byte is handed over once its step has returned.
    EXPECT_TRUE(file == read || file == read + ">")
        << "missing " << (read.size() > file.size() ? read.size() - file.size() : 0)
        << " bytes; the file ends with: " << file.substr(file.size() > 80 ? file.size() - 80 : 0);
}

} // namespace
