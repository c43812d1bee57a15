// The compass run: wake-up, one command per prompt, the watchdog, Cancel/Close.
#include "Unit1.h"

#include "DeviceAccess.h"
#include "Exceptions.h"
#include "HostPaths.h"
#include "NetPort.h"
#include "Strings.h"

#include <limits>

namespace {
constexpr int kBreakTicks = 5;
const char* const kCommError = "Communications Error.\rCheck WinRiver Communications Settings!";
const char* const kNoOutputDir =
    "Output directory does not exist.\rCheck your WinRiver configuration!";

// Where the operator changes a setting: on Windows the host software's own settings; elsewhere
// vantrel-setup, which writes them into the Wine-style prefix.
#ifdef _WIN32
std::string SettingsDetails() {
    return std::string();
}
std::string RateAdvice() {
    return "Set its rate in WinRiver's communication settings.";
}
std::string OutputAdvice() {
    return "set another in WinRiver's communication settings";
}
std::string BreakAdvice() {
    return "WinRiver's communication settings change it";
}
#else
std::string SettingsDetails() {
    return " Details: " + Unbroken("vantrel-setup --show");
}
std::string RateAdvice() {
    return "Find it with " + Unbroken("vantrel-setup --find-rate") +
           " (it stores the rate it finds), or set it with " + Unbroken("vantrel-setup --baud N") +
           ".";
}
std::string OutputAdvice() {
    return "set another with " + Unbroken("vantrel-setup --output DIR");
}
std::string BreakAdvice() {
    return Unbroken("vantrel-setup --break software") + " changes it";
}
#endif

// Only the exact text "0" selects the break; anything else wakes the instrument with text.
bool WakesWithBreak() {
    return UseSoftwareBreak == "0";
}

// What to check when nothing came after a break on `device`. A pseudo-terminal carries no break,
// so there the wake-up certainly failed and comes first.
std::string SilentAfterBreakAdvice(const std::string& com, const std::string& device) {
    const std::string port = com + " is the instrument's port";
    if (!device.empty() && !LooksLikeUrl(device) && InspectDevice(device).pseudoTerminal)
        return "Check its wake-up first (now a break, which does not travel over a "
               "pseudo-terminal; " +
               BreakAdvice() + "), then its power and cable, and that " + port + ".";
    return "Check its power and cable, that " + port + ", and its wake-up (now a break; " +
           BreakAdvice() + ").";
}
} // namespace

void TForm1::Send(const std::string& text) {
    ApdComPort1->Output(text);
    m_lastSent = text;
}

void TForm1::WakeUp() {
    if (WakesWithBreak())
        ApdComPort1->SendBreak(kBreakTicks);
    else
        Send("=====\r");
}

void TForm1::RestartWatchdog(int interval) {
    CommTimer->SetEnabled(false);
    CommTimer->SetInterval(interval);
    CommTimer->SetEnabled(true);
}

// From the routine on there is no time limit; a later button press allows 30 s.
void TForm1::StopWatchdog() {
    CommTimer->SetEnabled(false);
    CommTimer->SetInterval(30000);
}

void TForm1::StartRun(int action) {
    StepCount = 0;
    PendingAction = action;
    m_captureRefused = false; // each press tries the capture once more
    // What the line brings from here on tells the watchdog's message what went wrong.
    m_heardAtWakeUp = m_heard.bytes;
    m_promptsAtWakeUp = m_prompts;
    WakeUp();
    CommTimer->SetEnabled(true);
}

void TForm1::btnTestClick() {
    StartRun(1);
}

void TForm1::btnCalibrateClick() {
    StartRun(2);
}

void TForm1::ApdComPort1TriggerData(TApdComPort* /*CP*/, uint16_t /*TriggerHandle*/) {
    ++m_prompts;
    // A refused capture holds the run at its step, box and all, until a button starts another.
    if (StepCount == 3 && m_captureRefused)
        return;
    RunStep(StepCount);
    Label5->SetCaption(std::to_string(StepCount));
    ++StepCount;
}

// The step table: what each prompt of a run sends, and the watchdog it leaves.
void TForm1::RunStep(int step) {
    switch (step) {
    case 0:
        SetUpStep("CR1\r", 2000);
        break;
    case 1:
    case 4:
        SetUpStep("Ts?\r", 2000);
        break;
    case 2:
    case 5:
        SetUpStep("PS0\r", 5000);
        break;
    case 3:
        CaptureStart();
        break;
    case 6:
        SetUpStep("PS3\r", 2000);
        AdTerminal1->SetFontColor(Qt::black);
        break;
    case 7:
        StartRoutine();
        break;
    case 10:
        Send("D");
        Send("c");
        Send(" ");
        StopWatchdog();
        break;
    case 11:
        StopWatchdog();
        break;
    case 12:
        WakeUp();
        CommTimer->SetEnabled(false);
        break;
    default: // 8 and 9 do nothing
        if (step > 12)
            Finish();
        break;
    }
}

void TForm1::SetUpStep(const char* command, int watchdog) {
    Send(command);
    RestartWatchdog(watchdog);
}

// The button pressed decides the routine; from here on the watchdog stays off.
void TForm1::StartRoutine() {
    if (PendingAction == 1) {
        Send("ax\r");
        StatusBar1->SetPanelText("Evaluating Compass");
        ReportAction = 1;
        PendingAction = 0;
    }
    if (PendingAction == 2) {
        Send("af\r");
        Send("c\r");
        Send("a\r");
        StatusBar1->SetPanelText("Calibrating Compass");
        ReportAction = 2;
        PendingAction = 0;
    }
    StopWatchdog();
}

std::string TForm1::CaptureFileName() const {
    // Serial number and clock come from the instrument: they may name a file, never a folder.
    const std::string stem = OutputDir + "Vantrel." + SafeFileNamePart(Trim(lblSerial->Caption())) +
                             "." + SafeFileNamePart(DateStamp);
    // A later run of the same program repeats an earlier run's name (one clock reading per
    // program). A file found there is a finished record, never to be emptied: the next free
    // name is taken instead. The file this program holds open is no such record: a run
    // restarted before its finish goes on in it. Anything else at a name (a link, a folder) is
    // left for the capture to refuse with its reason.
    const bool holding = AdTerminal1->Capture() == cmOn && AdTerminal1->CaptureFileOpen();
    auto taken = [&](const std::string& name) {
        return !(holding && name == AdTerminal1->CaptureFile()) && PlainFileExists(name);
    };
    std::string name = stem + ".txt";
    for (int n = 2; taken(name) && n < std::numeric_limits<int>::max(); ++n)
        name = stem + "." + std::to_string(n) + ".txt";
    return name;
}

void TForm1::CaptureStart() {
    CommTimer->SetEnabled(false);
    CommTimer->SetInterval(2000);
    AdTerminal1->setFocus();
    OutputDir = Label9->Caption();
    if (OutputDir.empty())
        OutputDir = "\\";
    if (OutputDir.back() != '\\')
        OutputDir += '\\';
    if (!DirectoryExists(OutputDir)) {
        MessageDlg(std::string(kNoOutputDir) + "\r" + OutputDirHelp(), TMsgDlgType::mtInformation);
        StepCount = StepClosing;
        Close();
        return;
    }
    const std::string name = CaptureFileName();
    // A restarted run goes on in the file it has open under the same name. Any other capture
    // left on (another name, or one left without a file by an earlier refusal, which is tried
    // again) is closed first, and the window stops naming it at once.
    if (AdTerminal1->Capture() == cmOn &&
        !(AdTerminal1->CaptureFileOpen() && AdTerminal1->CaptureFile() == name)) {
        AdTerminal1->SetCapture(cmOff);
        if (m_capturing)
            SetCaption(kStartCaption);
        m_capturing = false;
    }
    AdTerminal1->SetCaptureFile(name);
    try {
        AdTerminal1->SetCapture(cmOn);
    } catch (const Exception& refused) {
        // The run stops at this step, watchdog off; the box tells the operator once per press.
        m_captureRefused = true;
        std::string why = refused.Message();
        if (!why.empty() && static_cast<unsigned char>(why.back()) > '.')
            why += '.'; // as the box ends it
        // The output folder is read once, at the start: another one needs a new start.
        StatusBar1->SetPanelText("Run stopped: " + why +
                                 " Free that name or let Vantrel write in that folder, then press "
                                 "\"Evaluate\" or \"Calibrate\"; for another output folder, run "
                                 "vantrel-setup --output DIR and start Vantrel again");
        throw;
    }
    SetCaption("Vantrel (V1.0)[Running Compass Calibration] logging to " + name + " ");
    m_capturing = true;
    AdTerminal1->SetActive(true);
    Send("CR1\r");
    CommTimer->SetEnabled(true);
}

void TForm1::Finish() {
    if (AdTerminal1->Capture() != cmOn)
        return;
    // Only a capture that has its file is reported saved.
    const bool written = AdTerminal1->CaptureFileOpen();
    AdTerminal1->SetCapture(cmOff);
    m_capturing = false;
    if (!written)
        return;
    SetCaption("Vantrel (V1.0)[Finished Calibration] Saved As " + AdTerminal1->CaptureFile());
    Button1->setFocus();
    Button1->SetCaption("&Close");
}

void TForm1::CommTimerTimer() {
    // A repeating timer would open a box per interval while the first is still open.
    if (m_commErrorShown)
        return;
    m_commErrorShown = true;
    MessageDlg(std::string(kCommError) + "\r" + CommErrorHelp(), TMsgDlgType::mtError);
    StepCount = StepClosing;
    Close();
}

void TForm1::Button1Click() {
    if (AdTerminal1->Capture() == cmOn)
        AdTerminal1->SetCapture(cmOff);
    AdTerminal1->setEnabled(false);
    ApdComPort1->SetOpen(false);
    ApdDataPacketPass->SetEnabled(false);
    ApdDataPacketFail->SetEnabled(false);
    ApdDataPacket1->SetEnabled(false);
    ApdDataPacketDateTime->SetEnabled(false);
    CommTimer->SetEnabled(false);
    regtimer->SetEnabled(false);
    Close();
}

// The line went away (the port has closed, and the panel has closed the capture with what it
// had): the window says so, and names the file kept. The run cannot go on, so the watchdog
// does not end the program on top of that; a button press after a replug starts a new run.
void TForm1::ApdComPort1LineLost() {
    // The next run after a replug begins with the set-up pass and its interval.
    CommTimer->SetEnabled(false);
    CommTimer->SetInterval(2000);
    if (m_capturing)
        SetCaption("Vantrel (V1.0)[Line Lost] Saved As " + AdTerminal1->CaptureFile());
    m_capturing = false;
    StatusBar1->SetPanelText("Line to the instrument lost. Plug it in again, then press "
                             "\"Evaluate\" or \"Calibrate\"");
    Button1->SetCaption("&Close");
}

std::string TForm1::PortText() const {
    const std::string com = "COM" + std::to_string(ApdComPort1->ComNumber);
    const std::string device = ApdComPort1->DeviceTarget();
    return device.empty() ? com : com + " (" + device + ")";
}

// What the line brought since the last wake-up tells a silent instrument from a wrong rate
// and from one that stopped answering; another program reading the line explains any of them.
std::string TForm1::CommErrorHelp() const {
    const std::string com = "COM" + std::to_string(ApdComPort1->ComNumber);
    const std::string details = SettingsDetails();
    const std::string target = ApdComPort1->DeviceTarget();
    const std::vector<DeviceUser> others =
        target.empty() ? std::vector<DeviceUser>{} : OtherDeviceUsers(target);
    const std::string readers =
        others.empty() ? std::string()
                       : UsersText(others) + (others.size() == 1 ? " has" : " have") +
                             " the line open too and takes the instrument's replies: close " +
                             (others.size() == 1 ? "it" : "them") + ", then try again.";
    const bool nothing = m_prompts == m_promptsAtWakeUp && m_heard.bytes == m_heardAtWakeUp;
    if (nothing && !readers.empty())
        return "Nothing came from the instrument on " + PortText() + ": " + readers + details;
    const std::string also = readers.empty() ? std::string() : " Also, " + readers;
    if (nothing && WakesWithBreak())
        return "Nothing came from the instrument on " + PortText() + ". " +
               SilentAfterBreakAdvice(com, target) + details;
    if (nothing)
        return "Nothing came from the instrument on " + PortText() +
               ". Check its power and cable, and that " + com + " is the instrument's port." +
               details;
    if (m_prompts == m_promptsAtWakeUp)
        return "Bytes came on " + PortText() + " but no prompt: the instrument likely runs at " +
               "another rate than " + std::to_string(ApdComPort1->Baud) + " baud. " + RateAdvice() +
               also + details;
    return "The instrument on " + PortText() + " gave a prompt but no answer to \"" +
           Trim(m_lastSent) + "\"." + also + details;
}

std::string TForm1::OutputDirHelp() const {
    return Unbroken(OutputDir) + " is the folder " + Unbroken(ShownHostPath(OutputDir)) +
           " on this computer: create it, or " + OutputAdvice();
}
