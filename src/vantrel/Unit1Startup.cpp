// Start-up: the host settings and the port, in the order the window's creation runs them.
#include "Unit1.h"

#include "IntConv.h"
#include "Registry.h"

namespace {
const char* const kSettingsKey = "\\Software\\Rd Instruments\\WinRiver\\Settings";
const char* const kSettingsMissing =
    "Error... WinRiver 10.04 or greater required!\r"
    "If WinRiver 10.04 or greater is installed, remove ADCP device\r"
    "from communication settings then add device back.";
} // namespace

void TForm1::FormCreate() {
    std::string port, baud, prefix, outputDir;
    {
        TRegistry reg;
        reg.RootKey = RegRoot::CurrentUser;
        // Read-only: the program never writes these settings.
        reg.OpenKeyReadOnly(kSettingsKey);
        if (!reg.ValueExists("ADCP COM Port")) {
            MessageDlg(kSettingsMissing, TMsgDlgType::mtError);
            regtimer->SetEnabled(true);
            return;
        }
        port = reg.ReadString("ADCP COM Port");
        port.erase(0, std::min<size_t>(3, port.size()));
        baud = reg.ReadString("ADCP Baud Rate");
        UseSoftwareBreak = reg.ReadString("Use Software Break");
        prefix = reg.ReadString("Current Filename Prefix");
        outputDir = reg.ReadString("Current Output Directory");
        reg.CloseKey();
    }
    Label4->SetCaption(port);
    Label10->SetCaption(baud);
    Label7->SetCaption(UseSoftwareBreak);
    Label8->SetCaption(prefix);
    Label9->SetCaption(outputDir);
    PendingAction = 0;
    ApdComPort1->ComNumber = StrToInt(Label4->Caption());
    ApdComPort1->Baud = StrToInt(Label10->Caption());
    AdTerminal1->SetComPort(ApdComPort1);
    AdTerminal1->SetActive(true);
    FirstDateTime = true;
    AdTerminal1->ClearAll();
    ApdComPort1->AddDataTrigger(">", false);
    ReportAction = 0;
    PassCount = 0;
    lblPass->SetCaption("0");
    lblFail->SetCaption("0");
    StepCount = 0;
    AdTerminal1->SetActive(false);
    lblSerial->SetCaption("unknown");
}

void TForm1::regtimerTimer() {
    Close();
}
