// The compass run: wake-up, one command per prompt, the watchdog, Cancel/Close.
#include "Unit1.h"

#include "HostPaths.h"
#include "Strings.h"

#include <limits>

namespace {
constexpr int kBreakTicks = 5;
const char* const kCommError = "Communications Error.\rCheck WinRiver Communications Settings!";
const char* const kNoOutputDir =
    "Output directory does not exist.\rCheck your WinRiver configuration!";
} // namespace

void TForm1::Send(const std::string& text) {
    ApdComPort1->Output(text);
}

void TForm1::WakeUp() {
    if (UseSoftwareBreak == "0")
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

// Each run takes its own clock reading, so that each run's capture gets a name of its own.
void TForm1::StartRun(int action) {
    StepCount = 0;
    PendingAction = action;
    FirstDateTime = true;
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
    switch (StepCount) {
    case 0:
        Send("CR1\r");
        RestartWatchdog(2000);
        break;
    case 1:
        Send("Ts?\r");
        RestartWatchdog(2000);
        break;
    case 2:
        Send("PS0\r");
        RestartWatchdog(5000);
        break;
    case 3:
        CaptureStart();
        break;
    case 4:
        Send("Ts?\r");
        RestartWatchdog(2000);
        break;
    case 5:
        Send("PS0\r");
        RestartWatchdog(5000);
        break;
    case 6:
        Send("PS3\r");
        RestartWatchdog(2000);
        AdTerminal1->SetFontColor(Qt::black);
        break;
    case 7:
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
        break;
    case 8:
    case 9:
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
    default:
        if (StepCount > 12)
            Finish();
        break;
    }
    Label5->SetCaption(std::to_string(StepCount));
    ++StepCount;
}

std::string TForm1::CaptureFileName() const {
    // Serial number and clock come from the instrument: they may name a file, never a folder.
    const std::string stem = OutputDir + "Vantrel." + SafeFileNamePart(Trim(lblSerial->Caption())) +
                             "." + SafeFileNamePart(DateStamp);
    // A run without a clock reply repeats an earlier run's name. A file found there is a
    // finished record, never to be emptied: the next free name is taken instead. Anything
    // else at a name (a link, a folder) is left for the capture to refuse with its reason.
    std::string name = stem + ".txt";
    for (int n = 2; PlainFileExists(name) && n < std::numeric_limits<int>::max(); ++n)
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
        MessageDlg(kNoOutputDir, TMsgDlgType::mtInformation);
        StepCount = StepClosing;
        Close();
        return;
    }
    const std::string name = CaptureFileName();
    AdTerminal1->SetCaptureFile(name);
    SetCaption("Vantrel (V1.0)[Running Compass Calibration] logging to " + name + " ");
    AdTerminal1->SetCapture(cmOn);
    AdTerminal1->SetActive(true);
    Send("CR1\r");
    CommTimer->SetEnabled(true);
}

void TForm1::Finish() {
    if (AdTerminal1->Capture() != cmOn)
        return;
    AdTerminal1->SetCapture(cmOff);
    SetCaption("Vantrel (V1.0)[Finished Calibration] Saved As " + AdTerminal1->CaptureFile());
    Button1->setFocus();
    Button1->SetCaption("&Close");
}

void TForm1::CommTimerTimer() {
    // A repeating timer would open a box per interval while the first is still open.
    if (m_commErrorShown)
        return;
    m_commErrorShown = true;
    MessageDlg(kCommError, TMsgDlgType::mtError);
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
