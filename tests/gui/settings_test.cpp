// The host settings read at window creation, in the real window against a settings prefix
// and a pseudo-terminal peer: what reaches the holders and the port, which box each bad
// setting gives, and what a failed start leaves behind.
#include "FormFixture.h"

#include "DeviceAccess.h"
#include "StandIn.h"

#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
using Wall = std::chrono::steady_clock;
using Settings = std::map<std::string, std::string>;
// A value to write, or nullopt to leave the value out.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kPort = "ADCP COM Port";
constexpr const char* kBaud = "ADCP Baud Rate";
constexpr const char* kBreak = "Use Software Break";
constexpr const char* kPrefix = "Current Filename Prefix";
constexpr const char* kOutDir = "Current Output Directory";

const QString kWinRiverMissing = "Error... WinRiver 10.04 or greater required!\n"
                                 "If WinRiver 10.04 or greater is installed, remove ADCP device\n"
                                 "from communication settings then add device back.";

// Values are written into user.reg as they stand, so a backslash is written doubled.
Settings With(const Changes& changes) {
    Settings settings = TestPrefix::DefaultSettings();
    settings[kOutDir] = R"(C:\Data\)";
    for (const auto& [name, value] : changes) {
        if (value)
            settings[name] = *value;
        else
            settings.erase(name);
    }
    return settings;
}

template <typename Row> std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// Rows print as their names in failure reports.
template <typename Row>
requires requires(const Row& row) {
    row.name;
}
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class SettingsTest : public FormTest {
protected:
    // As the program starts; `prepare` runs once the prefix and the window exist, just
    // before FormCreate.
    void Start(const Settings& settings, bool withKey = true,
               const std::function<void()>& prepare = {}) {
        ResetRunStateToProgramStart();
        prefix = std::make_unique<TestPrefix>(settings, withKey);
        prefix->LinkCom(1, peer.SlavePath());
        form = new TForm1;
        Form1 = form;
        Application->SetMainForm(form);
        if (prepare)
            prepare();
        GuardedCall([this] { form->FormCreate(); });
        boxesInCreate = watcher.boxes.size();
        createDone = Wall::now();
        form->btnTest->setFocus();
        form->show();
        QApplication::setActiveWindow(form);
        // The panel's activation, posted meanwhile, is served now that the window is up.
        EXPECT_TRUE(WaitForQueuedCalls());
    }

    void TearDown() override {
        if (m_lockFd >= 0)
            ::close(m_lockFd);
        FormTest::TearDown();
    }

    // Another holder of the device: opened and locked as the port component locks it.
    void LockDevice(const std::string& path) {
        m_lockFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_lockFd, 0);
        ASSERT_EQ(::flock(m_lockFd, LOCK_EX | LOCK_NB), 0);
    }

    void ExpectOneExceptionBox(const QString& text) {
        EXPECT_EQ(boxesInCreate, 1u);
        ASSERT_EQ(watcher.boxes.size(), 1u);
        EXPECT_EQ(watcher.boxes[0].title, "Vantrel");
        EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(watcher.boxes[0].text, text);
    }

    // The window opened after a failed start, with all its buttons.
    void ExpectWindowRunning() {
        EXPECT_TRUE(form->isVisible());
        for (TButton* button : {form->btnTest, form->btnCalibrate, form->Button1})
            EXPECT_TRUE(button->isVisible());
        EXPECT_FALSE(form->regtimer->Enabled());
    }

    // A run started now wakes the instrument and then never takes a prompt.
    void ExpectNoPromptTrigger() {
        form->btnTest->click();
        ASSERT_TRUE(peer.WaitFor("=====\r"));
        ProbeReader probe;
        form->ApdComPort1->AddReader(&probe);
        peer.Send(">");
        // Once the prompt has been handed over, a trigger on it has been served: whatever its
        // handler wrote is on the line ahead of the peer's marker.
        EXPECT_TRUE(WaitUntil([&] { return probe.received == ">"; }));
        form->ApdComPort1->RemoveReader(&probe);
        EXPECT_EQ(form->ApdComPort1->OutBuffUsed(), 0);
        EXPECT_TRUE(peer.Settle());
        EXPECT_EQ(peer.Received(), "=====\r");
        EXPECT_EQ(StepCount, 0);
    }

    size_t boxesInCreate = 0;
    Wall::time_point createDone;

private:
    int m_lockFd = -1;
};

TEST_F(SettingsTest, ValuesGoToTheirHoldersAndThePortOpensWithThem) {
    Start(With({{kPort, "COM1"},
                {kBaud, "19200"},
                {kBreak, "yes"},
                {kPrefix, "TRIAL"},
                {kOutDir, R"(D:\Runs\Today)"}}),
          true, [] {
              StepCount = PendingAction = ReportAction = PassCount = 9;
              Form1->lblPass->SetCaption("4");
              Form1->lblFail->SetCaption("5");
              Form1->lblSerial->SetCaption("1234");
          });
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(form->Label4->Caption(), "1");
    EXPECT_EQ(form->Label10->Caption(), "19200");
    EXPECT_EQ(form->Label7->Caption(), "yes");
    EXPECT_EQ(UseSoftwareBreak, "yes");
    EXPECT_EQ(form->Label8->Caption(), "TRIAL");
    EXPECT_EQ(form->Label9->Caption(), R"(D:\Runs\Today)");
    EXPECT_EQ(form->ApdComPort1->ComNumber, 1);
    EXPECT_EQ(form->ApdComPort1->Baud, 19200);
    EXPECT_TRUE(form->ApdComPort1->Open());
    EXPECT_TRUE(FirstDateTime);
    EXPECT_EQ(StepCount, 0);
    EXPECT_EQ(PendingAction, 0);
    EXPECT_EQ(ReportAction, 0);
    EXPECT_EQ(PassCount, 0);
    EXPECT_EQ(form->lblPass->Caption(), "0");
    EXPECT_EQ(form->lblFail->Caption(), "0");
    EXPECT_EQ(form->lblSerial->Caption(), "unknown");
    EXPECT_FALSE(form->regtimer->Enabled());
    EXPECT_TRUE(Prompt("CR1\r")); // the prompt trigger is in place
}

struct MissingRow {
    std::string name;
    bool withKey;
    Settings settings;
    std::string help; // the box's last line, "%s" for the settings file
    bool removeFile = false;
};

class SettingsMissingTest : public SettingsTest,
                            public ::testing::WithParamInterface<MissingRow> {};

TEST_P(SettingsMissingTest, WinRiverBoxBeforeTheWindowThenItClosesHalfASecondLater) {
    const MissingRow& row = GetParam();
    Start(row.settings, row.withKey, [&] {
        StepTimers();
        if (row.removeFile)
            std::filesystem::remove(prefix->Path() + "/user.reg");
    });
    ASSERT_EQ(boxesInCreate, 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Error");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
    // The WinRiver text as it stands, then where the settings were looked for and the command
    // that writes them.
    QString help = QString::fromStdString(row.help);
    help.replace("%s", QString::fromStdString(prefix->Path() + "/user.reg"));
    EXPECT_EQ(watcher.boxes[0].text,
              kWinRiverMissing + "\nNo settings for the instrument: " + help +
                  ". Write them with: vantrel-setup --port DEVICE --baud N --output DIR");
    EXPECT_TRUE(form->regtimer->Enabled());
    EXPECT_EQ(form->regtimer->Interval(), 500);
    EXPECT_FALSE(form->ApdComPort1->Open());
    EXPECT_FALSE(FirstDateTime);
    EXPECT_EQ(form->Label4->Caption(), "Label4");
    ASSERT_TRUE(form->isVisible());

    time.Advance(499ms);
    EXPECT_TRUE(form->isVisible());
    time.Advance(1ms);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(watcher.boxes.size(), 1u);
}

TEST_F(SettingsTest, OnQtTimersTheWindowClosesHalfASecondAfterTheWinRiverBox) {
    Start({}, false);
    ASSERT_EQ(boxesInCreate, 1u);
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    const auto closedAfter = Wall::now() - createDone;
    EXPECT_GE(closedAfter, 400ms); // a busy machine may be late, so no upper bound
    EXPECT_TRUE(Application->Terminated());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsMissingTest,
    ::testing::Values(
        MissingRow{"NoSettingsKey",
                   false,
                   {},
                   R"(%s has no key Software\Rd Instruments\WinRiver\Settings)"},
        MissingRow{
            "NoSettingsFile", true, {}, "%s cannot be read (No such file or directory)", true},
        MissingRow{"KeyWithoutPortValue", true, With({{kPort, std::nullopt}}),
                   "%s lacks \"ADCP COM Port\""},
        MissingRow{
            "KeyWithoutPortAndBaudAndAFolderNotText", true,
            With({{kPort, std::nullopt}, {kBaud, std::nullopt}, {kOutDir, "dword:00000001"}}),
            "%s lacks \"ADCP COM Port\", \"ADCP Baud Rate\" (not text: "
            "\"Current Output Directory\")"}),
    RowName<MissingRow>);

struct PortTextRow {
    std::string name;
    std::string stored;
    std::string label4;
    int comNumber;
};

class SettingsPortTextTest : public SettingsTest,
                             public ::testing::WithParamInterface<PortTextRow> {};

TEST_P(SettingsPortTextTest, FirstThreeCharactersRemovedRestIsThePortNumber) {
    const PortTextRow& row = GetParam();
    Start(With({{kPort, row.stored}}), true,
          [&] { prefix->LinkCom(row.comNumber, peer.SlavePath()); });
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(form->Label4->Caption(), row.label4);
    EXPECT_EQ(form->ApdComPort1->ComNumber, row.comNumber);
    ASSERT_TRUE(form->ApdComPort1->Open());
    EXPECT_EQ(form->ApdComPort1->DeviceName(),
              prefix->Path() + "/dosdevices/com" + std::to_string(row.comNumber));
    EXPECT_TRUE(Prompt("CR1\r"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsPortTextTest,
    ::testing::Values(PortTextRow{"OneDigit", "COM3", "3", 3},
                      PortTextRow{"TwoDigits", "COM12", "12", 12},
                      PortTextRow{"SpaceBeforeTheNumber", "COM 7", " 7", 7},
                      PortTextRow{"LowerCasePrefixNotCompared", "com4", "4", 4},
                      PortTextRow{"AnyThreeCharactersRemoved", "XY#9", "9", 9}),
    RowName<PortTextRow>);

struct FailedStartRow {
    std::string name;
    Changes changes;
    QString message;
    int comNumber;      // what the port holds afterwards
    std::string label4; // "Label4" when the holders were never set
};

class SettingsFailedStartTest : public SettingsTest,
                                public ::testing::WithParamInterface<FailedStartRow> {};

TEST_P(SettingsFailedStartTest, DefaultBoxAndTheRestOfTheStartSkipped) {
    const FailedStartRow& row = GetParam();
    Start(With(row.changes), true, [&] { prefix->LinkCom(row.comNumber, peer.SlavePath()); });
    ExpectOneExceptionBox(row.message);
    EXPECT_EQ(form->ApdComPort1->ComNumber, row.comNumber);
    EXPECT_EQ(form->ApdComPort1->Baud, 115200);
    EXPECT_EQ(form->Label4->Caption(), row.label4);
    EXPECT_FALSE(form->ApdComPort1->Open());
    EXPECT_FALSE(FirstDateTime);
    ExpectWindowRunning();
    ExpectNoPromptTrigger();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsFailedStartTest,
    ::testing::Values(FailedStartRow{"PortOfOneCharacterLeavesEmptyText",
                                     {{kPort, "3"}},
                                     "'' is not a valid integer value.",
                                     1,
                                     ""},
                      FailedStartRow{"EmptyPortTextExistsButDoesNotConvert",
                                     {{kPort, ""}},
                                     "'' is not a valid integer value.",
                                     1,
                                     ""},
                      FailedStartRow{"NonNumericPortHidesABadBaud",
                                     {{kPort, "COMx"}, {kBaud, "fast"}},
                                     "'x' is not a valid integer value.",
                                     1,
                                     "x"},
                      FailedStartRow{"BaudStoredAsDwordFailsBeforeAnyHolderIsSet",
                                     {{kPort, "COM5"}, {kBaud, "dword:00002580"}},
                                     "Invalid data type for 'ADCP Baud Rate'",
                                     1,
                                     "Label4"},
                      FailedStartRow{"BinaryOutputDirectoryFailsTheRead",
                                     {{kPort, "COM5"}, {kOutDir, "hex:43,3a,5c,00"}},
                                     "Invalid data type for 'Current Output Directory'",
                                     1,
                                     "Label4"},
                      FailedStartRow{"MultiStringBreakSettingFailsTheRead",
                                     {{kPort, "COM5"}, {kBreak, "hex(7):31,00,00,00,00,00"}},
                                     "Invalid data type for 'Use Software Break'",
                                     1,
                                     "Label4"},
                      FailedStartRow{"NonNumericBaudAfterThePortNumberWasSet",
                                     {{kPort, "COM5"}, {kBaud, "fast"}},
                                     "'fast' is not a valid integer value.",
                                     5,
                                     "5"},
                      FailedStartRow{"MissingBaudIsEmptyText",
                                     {{kPort, "COM5"}, {kBaud, std::nullopt}},
                                     "'' is not a valid integer value.",
                                     5,
                                     "5"}),
    RowName<FailedStartRow>);

struct ReadRow {
    std::string name;
    const char* value;
    std::optional<std::string> stored;
    TLabel* TForm1::*holder;
    std::string expected;
};

class SettingsReadTest : public SettingsTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(SettingsReadTest, TextAsTheHolderShowsIt) {
    const ReadRow& row = GetParam();
    Start(With({{row.value, row.stored}}));
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ((form->*row.holder)->Caption(), row.expected);
    EXPECT_TRUE(form->ApdComPort1->Open());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsReadTest,
    ::testing::Values(
        ReadRow{"ExpandableTextTakenLiterally", kOutDir, R"(str(2):"%USERPROFILE%\\Runs")",
                &TForm1::Label9, R"(%USERPROFILE%\Runs)"},
        ReadRow{"TextCutAtItsFirstNul", kPrefix, R"(str(1):"abc\0def")", &TForm1::Label8, "abc"},
        ReadRow{"ExpandableTextCutAtItsFirstNul", kOutDir, R"(str(2):"C:\\Out\0\\Old")",
                &TForm1::Label9, R"(C:\Out)"},
        ReadRow{"EmptyDataOfAnotherTypeIsEmptyText", kPrefix, "hex(4):", &TForm1::Label8, ""},
        ReadRow{"MissingPrefixIsEmptyText", kPrefix, std::nullopt, &TForm1::Label8, ""},
        ReadRow{"MissingOutputDirectoryIsEmptyText", kOutDir, std::nullopt, &TForm1::Label9, ""}),
    RowName<ReadRow>);

struct WakeRow {
    std::string name;
    std::optional<std::string> stored;
    bool breakSignal;
};

class SettingsWakeTest : public SettingsTest, public ::testing::WithParamInterface<WakeRow> {};

TEST_P(SettingsWakeTest, OnlyTheExactTextZeroSelectsTheBreak) {
    const WakeRow& row = GetParam();
    Start(With({{kBreak, row.stored}}));
    EXPECT_EQ(form->Label7->Caption(), row.stored.value_or(""));
    EXPECT_EQ(UseSoftwareBreak, row.stored.value_or(""));

    // The break holds the caller on the port's clock; on a manual clock the wait passes at once
    // and where it ends shows how long it held.
    ManualClock& clock = time.GetManualClock();
    form->ApdComPort1->SetClock(&clock);
    const auto pressed = clock.Now();
    form->btnTest->click();
    const auto blocked = clock.Now() - pressed;
    if (row.breakSignal) {
        // Five ticks of 55 ms, counted from the tick the break began in.
        EXPECT_GT(blocked, 275ms);
        EXPECT_LE(blocked, 330ms);
        // Nothing queued, and nothing written ahead of the peer's marker: the break alone.
        EXPECT_EQ(form->ApdComPort1->OutBuffUsed(), 0);
        EXPECT_TRUE(peer.Settle());
        EXPECT_EQ(peer.Received(), "");
    } else {
        EXPECT_TRUE(peer.WaitFor("=====\r"));
        EXPECT_EQ(peer.Received(), "=====\r");
    }
    EXPECT_TRUE(watcher.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsWakeTest,
    ::testing::Values(WakeRow{"Zero", "0", true}, WakeRow{"DoubleZero", "00", false},
                      WakeRow{"ZeroAfterASpace", " 0", false}, WakeRow{"One", "1", false},
                      WakeRow{"EmptyText", "", false}, WakeRow{"Missing", std::nullopt, false}),
    RowName<WakeRow>);

enum class Obstacle { None, AdapterNotPlugged, NotADevice, LockedElsewhere, LockFileOfATool };

// The message as the box shows it; {prefix}, {device} and {pid} stand for the settings prefix,
// the line's device and the other tool's process.
struct UnopenableRow {
    std::string name;
    Changes changes;
    Obstacle obstacle;
    std::string message;
    int comNumber;
};

std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

class SettingsUnopenableTest : public SettingsTest,
                               public ::testing::WithParamInterface<UnopenableRow> {
protected:
    void TearDown() override {
        if (m_tool > 0)
            Reap(m_tool);
        SettingsTest::TearDown();
    }
    pid_t m_tool = -1;
};

TEST_P(SettingsUnopenableTest, PortErrorShownTwiceAndTheWindowOpens) {
    const UnopenableRow& row = GetParam();
    Start(With(row.changes), true, [&] {
        const std::string byId = prefix->Path() + "/by-id/usb-Adapter-if00-port0";
        switch (row.obstacle) {
        case Obstacle::AdapterNotPlugged: // the by-id link comes only with the adapter
            prefix->LinkCom(row.comNumber, byId);
            break;
        case Obstacle::NotADevice:
            prefix->LinkCom(row.comNumber, prefix->Path() + "/user.reg");
            break;
        case Obstacle::LockedElsewhere:
            LockDevice(peer.SlavePath());
            break;
        case Obstacle::LockFileOfATool:
            m_tool = StandIn("minicom");
            std::ofstream(prefix->LockDirectory() + "/" + LockFileName(peer.SlavePath()))
                << std::to_string(m_tool) << "\n";
            break;
        case Obstacle::None:
            break;
        }
    });
    const QString expected =
        QString::fromStdString(Filled(row.message, {{"{prefix}", prefix->Path()},
                                                    {"{device}", peer.SlavePath()},
                                                    {"{pid}", std::to_string(m_tool)},
                                                    {"\r", "\n"}}));
    // Once from the trigger's opening, once more when the panel's activation tries again
    // (served by the first box's own event loop, or by the main loop after it).
    EXPECT_GE(boxesInCreate, 1u);
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() >= 2; }));
    ASSERT_TRUE(WaitForQueuedCalls()); // no third attempt was posted behind the second
    ASSERT_EQ(watcher.boxes.size(), 2u);
    for (const BoxSeen& box : watcher.boxes) {
        EXPECT_EQ(box.title, "Vantrel");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.text, expected);
    }
    EXPECT_TRUE(form->AdTerminal1->Active());
    EXPECT_FALSE(form->AdTerminal1->Registered());
    EXPECT_EQ(form->ApdComPort1->ComNumber, row.comNumber);
    EXPECT_EQ(form->Label4->Caption(), std::to_string(row.comNumber));
    EXPECT_FALSE(form->ApdComPort1->Open());
    EXPECT_TRUE(FirstDateTime);
    ExpectWindowRunning();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsUnopenableTest,
    ::testing::Values(
        UnopenableRow{"AdapterNotPluggedIn",
                      {},
                      Obstacle::AdapterNotPlugged,
                      "ie_BadId - Specified comport doesn't exist\rCOM1 is "
                      "{prefix}/dosdevices/com1 -> {prefix}/by-id/usb-Adapter-if00-port0, which "
                      "does not exist: check that the adapter is plugged in.",
                      1},
        UnopenableRow{"NoLinkAndNoDevice",
                      {{kPort, "COM201"}},
                      Obstacle::None,
                      "ie_BadId - Specified comport doesn't exist\rCOM201 is /dev/ttyS200, which "
                      "does not exist: check that the adapter is plugged in and that "
                      "{prefix}/dosdevices/com201 leads to it.",
                      201},
        UnopenableRow{"NumberBeyondTheLastPort",
                      {{kPort, "COM256"}},
                      Obstacle::None,
                      "ie_BadId - Specified comport doesn't exist\rThere is no COM256: ports are "
                      "numbered from 1 to 255.",
                      256},
        UnopenableRow{"LinkToAFileThatIsNoDevice",
                      {},
                      Obstacle::NotADevice,
                      "ie_BadId - Specified comport doesn't exist\rCOM1 is "
                      "{prefix}/dosdevices/com1 -> {prefix}/user.reg, which is not a serial "
                      "device.",
                      1},
        UnopenableRow{"DeviceAlreadyOpenElsewhere",
                      {},
                      Obstacle::LockedElsewhere,
                      "ie_Open - device already open\rCOM1 ({device}) is held by another "
                      "program: close it there, then try again.",
                      1},
        UnopenableRow{"LockFileOfALiveTool",
                      {},
                      Obstacle::LockFileOfATool,
                      "ie_Open - device already open\rCOM1 ({device}) is held by minicom, "
                      "process {pid}: close it there, then try again.",
                      1},
        UnopenableRow{"RateTheDriverRefuses",
                      {{kBaud, "0"}},
                      Obstacle::None,
                      "Unsupported baud rate 0\rCOM1 ({device}) does not take 0 baud: choose a "
                      "rate the adapter supports and set it with vantrel-setup --baud N.",
                      1}),
    RowName<UnopenableRow>);

// Acts as an ordinary account for as long as it lives: effective ids only, so that the test
// process (root) can take its own back.
class OrdinaryAccount {
public:
    OrdinaryAccount() {
        m_groups.resize(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
        if (::getgroups(static_cast<int>(m_groups.size()), m_groups.data()) < 0)
            m_groups.clear();
        ok = ::setgroups(0, nullptr) == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    ~OrdinaryAccount() {
        (void)!::seteuid(0);
        (void)!::setegid(0);
        (void)!::setgroups(m_groups.size(), m_groups.data());
    }
    OrdinaryAccount(const OrdinaryAccount&) = delete;
    OrdinaryAccount& operator=(const OrdinaryAccount&) = delete;
    bool ok = false;

private:
    std::vector<gid_t> m_groups;
};

TEST_F(SettingsTest, ALineThisAccountMayNotOpenNamesItsGroupAndTheFix) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as an ordinary account";
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(peer.SlavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0660), 0);
    {
        OrdinaryAccount nobody;
        ASSERT_TRUE(nobody.ok);
        Start(With({}));
        ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() >= 2; }));
    }
    ASSERT_EQ(watcher.boxes.size(), 2u);
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "Cannot open COM1 (" + peer.SlavePath() + "): Permission denied\n" +
                  peer.SlavePath() +
                  " belongs to group dialout: sudo usermod -aG dialout $USER, then log in "
                  "again.");
    EXPECT_EQ(watcher.boxes[1].text, watcher.boxes[0].text);
    ExpectWindowRunning();
}

} // namespace

// Port number 0 asks the operator for a port once, during window creation; the answer is the
// port that opens. (The panel's activation, posted meanwhile, waits for the window.)
TEST_F(SettingsTest, PortZeroAsksOnceAndOpensThePortChosen) {
    int dialogs = 0;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || qobject_cast<QMessageBox*>(dialog) ||
            dialog->windowTitle() != QStringLiteral("Select Port") || !dialog->isVisible())
            return;
        ++dialogs;
        auto* list = dialog->findChild<QComboBox*>();
        ASSERT_NE(list, nullptr);
        list->setCurrentIndex(list->findData(1));
        dialog->accept();
    });
    answer.start();
    Start(With({{kPort, "COM0"}}));
    // Start has waited for the panel's activation: it did not ask again.
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(form->ApdComPort1->ComNumber, 1);
    EXPECT_TRUE(form->ApdComPort1->Open());
    EXPECT_FALSE(form->AdTerminal1->Registered());
    form->btnTest->click();
    EXPECT_TRUE(peer.WaitFor("=====\r"));
}

// A port that cannot be opened: its error is shown at the trigger's opening, inside window
// creation, and again when the panel's activation is served once the window is up; the second
// box only after the first has closed.
TEST_F(SettingsTest, AnUnopenablePortShowsItsTwoBoxesOneAfterTheOther) {
    size_t mostOpen = 0;
    QTimer count;
    count.setInterval(5);
    QObject::connect(&count, &QTimer::timeout, [&] {
        size_t open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
        mostOpen = std::max(mostOpen, open);
    });
    count.start();
    watcher.delay = 300ms;
    Start(With({}), true, [&] { prefix->LinkCom(1, prefix->Path() + "/no-such-device"); });
    EXPECT_EQ(boxesInCreate, 1u);
    ASSERT_TRUE(WaitUntil([&] { return watcher.boxes.size() >= 2; }));
    ASSERT_TRUE(WaitForQueuedCalls()); // the second box closed, and no third was posted
    EXPECT_EQ(watcher.boxes.size(), 2u);
    EXPECT_EQ(mostOpen, 1u);
}

// A network port whose server refuses: window creation's connection fails with one box, and the
// panel's activation, served once the window is up, takes that outcome instead of connecting
// and telling it again (a silent server would make the operator wait twice). Once the server
// is there, a button's wake-up connects, and the panel, still waiting for the port, registers.
TEST_F(SettingsTest, ANetworkPortThatRefusedIsTriedOnceAndThePanelTakesTheNextConnection) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Bound, not listening: a connection is refused.
    Start(With({{"Vantrel Network Port COM1", url}}));
    EXPECT_EQ(boxesInCreate, 1u);
    ASSERT_TRUE(WaitForQueuedCalls());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.toStdString().find("refused"), std::string::npos)
        << watcher.boxes[0].text.toStdString();
    EXPECT_TRUE(form->AdTerminal1->Active());
    EXPECT_FALSE(form->AdTerminal1->Registered());
    EXPECT_FALSE(form->ApdComPort1->Open());

    ASSERT_EQ(::listen(server, 4), 0);
    form->btnTest->click();
    EXPECT_TRUE(form->ApdComPort1->Open());
    EXPECT_TRUE(form->AdTerminal1->Registered());
    EXPECT_EQ(watcher.boxes.size(), 1u);
    ::close(server);
}

// The real program, under a virtual display: the box is answered with Enter as an operator
// would, and the program must then end on its own.
TEST(SettingsProcessTest, MissingKeyBoxThenTheWindowShowsAndTheProgramExitsWithZero) {
    if (std::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run and xdotool are needed";
    TestPrefix prefix(TestPrefix::DefaultSettings(), false);
    const std::string script = prefix.Path() + "/answer-box.sh";
    std::ofstream(script) << R"sh(exe=$1
"$exe" & pid=$!
timeout 20 xdotool search --sync --name '^Error$' >/dev/null || { kill $pid; exit 90; }
start=$(date +%s%N)
xdotool key Return
shown=no
while kill -0 $pid 2>/dev/null; do
  [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 10000 ] && { kill $pid; exit 91; }
  xdotool search --onlyvisible --name '^Vantrel' >/dev/null 2>&1 && shown=yes
  sleep 0.02
done
wait $pid; status=$?
echo "$shown $(( ($(date +%s%N) - start) / 1000000 ))"
exit $status
)sh";
    const std::string command =
        "env -u QT_QPA_PLATFORM xvfb-run -a sh '" + script + "' '" VANTREL_EXE "' 2>/dev/null";
    FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    char shown[8] = {};
    long elapsedMs = -1;
    const int fields = std::fscanf(run, "%7s %ld", shown, &elapsedMs);
    const int status = ::pclose(run);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 90) << "no box captioned Error appeared";
    ASSERT_NE(WEXITSTATUS(status), 91) << "the program did not end after the box";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(fields, 2);
    EXPECT_STREQ(shown, "yes");
    EXPECT_GE(elapsedMs, 400);
}
