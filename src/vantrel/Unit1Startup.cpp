// Start-up: the host settings and the port, in the order the window's creation runs them.
#include "Unit1.h"

#include "Exceptions.h"
#include "IntConv.h"
#include "Registry.h"
#include "Strings.h"

namespace {
const char* const kSettingsKey = "\\Software\\Rd Instruments\\WinRiver\\Settings";
const char* const kSettingsMissing =
    "Error... WinRiver 10.04 or greater required!\r"
    "If WinRiver 10.04 or greater is installed, remove ADCP device\r"
    "from communication settings then add device back.";
// SettingsHelp alone uses this list, to name what is missing. FormCreate reads the values by its
// own literals, so a name changed here must be changed there too.
const char* const kSettingNames[] = {"ADCP COM Port", "ADCP Baud Rate", "Use Software Break",
                                     "Current Filename Prefix", "Current Output Directory"};

// Where the settings were looked for, what of them is missing or not text, and the command
// that writes them.
std::string SettingsHelp(const TRegistry& reg, bool keyFound) {
    const std::string store = Unbroken(TRegistry::StoreName());
    std::string what;
    // The causes are tried from the widest down: a store that cannot be read, then a missing key,
    // and only then the single values. Otherwise an unreadable store would be reported as a list
    // of missing settings.
    if (const std::string problem = TRegistry::StoreProblem(); !problem.empty()) {
        what = store + " cannot be read (" + problem + ")";
    } else if (!keyFound) {
        // substr(1) drops the leading backslash, so the text shows the key from "Software" on.
        what = store + " has no key " + std::string(kSettingsKey).substr(1);
    } else {
        std::string missing, bad;
        auto add = [](std::string& list, const char* name) {
            list += std::string(list.empty() ? "" : ", ") + "\"" + name + "\"";
        };
        for (const char* name : kSettingNames) {
            // Absence is tested first so that an exception from ReadString can be taken to mean a
            // value that exists but is not text.
            if (!reg.ValueExists(name)) {
                add(missing, name);
                continue;
            }
            try {
                (void)reg.ReadString(name);
            } catch (const Exception&) {
                add(bad, name);
            }
        }
        // The list has at least one name here, because FormCreate asks for this help only when
        // "ADCP COM Port" does not exist.
        what = store + " lacks " + missing;
        if (!bad.empty())
            what += " (not text: " + bad + ")";
    }
#ifdef _WIN32
    const std::string how = ". Set them in WinRiver's communication settings, or with reg add as " +
                            Unbroken("README.txt") + " beside " + Unbroken("Vantrel.exe") +
                            " shows";
#else
    const std::string how =
        ". Write them with: " + Unbroken("vantrel-setup --port DEVICE --baud N --output DIR");
#endif
    return "No settings for the instrument: " + what + how;
}
} // namespace

void TForm1::FormCreate() {
    // These outlive the inner block, so the registry object is gone before the labels and the port
    // are set from them.
    std::string port, baud, prefix, outputDir;
    {
        TRegistry reg;
        reg.RootKey = RegRoot::CurrentUser;
        // Read-only: the program never writes these settings.
        const bool keyFound = reg.OpenKeyReadOnly(kSettingsKey);
        if (!reg.ValueExists("ADCP COM Port")) {
            MessageDlg(std::string(kSettingsMissing) + "\r" + SettingsHelp(reg, keyFound),
                       TMsgDlgType::mtError);
            // The window is still being created, so closing is left to regtimerTimer. The return
            // skips all the port set-up below, and no prompt trigger is added.
            regtimer->SetEnabled(true);
            return;
        }
        port = reg.ReadString("ADCP COM Port");
        // Leaves the number for StrToInt: "COM12" becomes "12". Text of three characters or fewer
        // becomes empty.
        port.erase(0, std::min<size_t>(3, port.size()));
        baud = reg.ReadString("ADCP Baud Rate");
        UseSoftwareBreak = reg.ReadString("Use Software Break");
        prefix = reg.ReadString("Current Filename Prefix");
        outputDir = reg.ReadString("Current Output Directory");
        reg.CloseKey();
    }
    // The labels carry the settings as well as showing them: the port number and rate are
    // converted from Label4 and Label10 below, and CaptureStart takes the output folder from
    // Label9 at each run.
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
    // This trigger drives the run: each ">" from the instrument leads to ApdComPort1TriggerData,
    // which performs one step and moves StepCount on.
    ApdComPort1->AddDataTrigger(">", false);
    ReportAction = 0;
    PassCount = 0;
    lblPass->SetCaption("0");
    lblFail->SetCaption("0");
    StepCount = 0;
    // The terminal stays inactive until CaptureStart activates it at step 3 of a run.
    AdTerminal1->SetActive(false);
    // The caption also goes into the capture file's name, so this word takes the serial number's
    // place there if the instrument has not reported one.
    lblSerial->SetCaption("unknown");
}

void TForm1::regtimerTimer() {
    Close();
}
