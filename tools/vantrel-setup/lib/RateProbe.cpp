/*
 * Looks for the baud rate at which the instrument on a serial line answers with a prompt, and
 * stores it in the prefix. FindInstrumentRate reads the wake-up method and, when no device is
 * named, the port from the registry, opens the line, lets FindRate try the rates through a
 * SerialProbe, closes the line and only then writes. The probe's methods share one open line and
 * turn its loss into a SetupError. FindRateOutcome is filled step by step, and NoRateText words
 * its advice from it when no rate was found.
 */
#include "RateProbe.h"

#include "Exceptions.h"
#include "HostPaths.h"
#include "IntConv.h"
#include "PortSetup.h"
#include "PrefixOwner.h"
#include "Registry.h"
#include "SerialRate.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kBreakTicks = 5; // as Vantrel's wake-up
constexpr const char* kNameTheDevice =
    ": name the device with vantrel-setup --find-rate --port DEVICE, or run vantrel-setup as "
    "that account";

// A refusal of the line's opening: its second line names port, device and what to do.
[[noreturn]] void Refused(const std::string& message) {
    // "Cannot open\rCOM3: no such device" becomes "COM3: no such device"; a message without '\r'
    // is passed on whole.
    const size_t cr = message.find('\r');
    throw SetupError(cr == std::string::npos ? message : message.substr(cr + 1));
}

bool NetworkPort(const std::string& text) {
    return text.find("://") != std::string::npos;
}

[[noreturn]] void RefuseNetwork(const std::string& what) {
    throw SetupError(what + " is a network serial port: --find-rate sets the rate of a serial "
                            "device of this computer only; set the rate on the serial server, "
                            "or run --find-rate there with the device itself");
}

bool WaitFor(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    // A negative timeout would make poll wait without end, so a wait already used up counts as 0.
    // A hang-up or an error on the descriptor also gives true, which leaves it to the read or
    // write that follows to report it.
    return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait.count()))) > 0;
}

} // namespace

// Discards what has already arrived, up to the first read that gives nothing, so that a later
// ReadFor does not return those old bytes.
void SerialProbe::Drain() {
    char buffer[512];
    for (;;) {
        const SerialLine::Result r = m_line.Read(buffer, sizeof buffer);
        if (r.lost)
            throw SetupError(m_line.Device() + ": the line was lost: " + r.reason);
        if (r.bytes == 0)
            return;
    }
}

void SerialProbe::Wake() {
    if (!m_software) {
        // As Vantrel's break: more than 5 ticks on the tick clock.
        const SteadyClock& clock = SteadyClock::Instance();
        const int64_t start = clock.Ticks();
        m_line.SetBreak(true);
        // The start may fall late in its tick, so one tick is added: from tick 100 the break lasts
        // until tick 106, which is more than 5 ticks wherever in tick 100 it began. Waiting for
        // tick 105 could give little more than 4.
        clock.WaitUntil(std::chrono::milliseconds((start + kBreakTicks + 1) * Clock::kTickMs));
        m_line.SetBreak(false);
        return;
    }
    const std::string text = "=====\r";
    // A write may take only part of the text: if 2 of the 6 bytes go, the next round starts at the
    // third. The 2 seconds below are for each wait for room, not for the whole text.
    for (size_t sent = 0; sent < text.size();) {
        const SerialLine::Result r = m_line.Write(text.data() + sent, text.size() - sent);
        if (r.lost)
            throw SetupError(m_line.Device() + ": the line was lost: " + r.reason);
        sent += r.bytes;
        if (r.wouldBlock && !WaitFor(static_cast<int>(m_line.NativeHandle()), POLLOUT,
                                     std::chrono::milliseconds(2000)))
            throw SetupError(m_line.Device() + ": the line takes no bytes (flow stopped?)");
    }
}

// Gives the bytes of one read, 512 at most, and leaves more for the next call. An empty string
// means that nothing came within `wait`; it is no error, unlike a lost line, which throws.
std::string SerialProbe::ReadFor(std::chrono::milliseconds wait) {
    if (!WaitFor(static_cast<int>(m_line.ReadEvent()), POLLIN, wait))
        return {};
    char buffer[512];
    const SerialLine::Result r = m_line.Read(buffer, sizeof buffer);
    if (r.lost)
        throw SetupError(m_line.Device() + ": the line was lost: " + r.reason);
    return std::string(buffer, r.bytes);
}

namespace {

// The wake-up into `outcome`, and the stored port when no device is given.
std::string ReadSettings(const FindRateOptions& options, FindRateOutcome& outcome) {
    std::string stored;
    TRegistry reg;
    // Without the key, `outcome` keeps its default wake-up and no port is returned;
    // StoredComNumber makes that an error only when no device was named.
    if (!reg.OpenKeyReadOnly(std::string("\\") + kSettingsKey))
        return stored;
    try {
        // Only the text "0" selects the hardware break; any other text read here selects "=====".
        outcome.softwareBreak = reg.ReadString("Use Software Break") != "0";
        if (options.device.empty() && reg.ValueExists("ADCP COM Port"))
            stored = reg.ReadString("ADCP COM Port");
    } catch (const Exception& e) {
        throw SetupError(TRegistry::StoreName() + ": " + e.Message() +
                         "; write the settings again with vantrel-setup");
    }
    return stored;
}

// Run as root on an account's prefix, its settings are read as that account (PrefixOwner.h), and
// the port stored there, that account's choice, is not opened: root opens only a device named
// to it, as --port does.
std::string ReadStoredSettings(const FindRateOptions& options, FindRateOutcome& outcome) {
    // Empty unless this process is root and the prefix belongs to another account; then the
    // settings are read right here.
    const std::optional<Account> owner = OwnerToActAs(options.prefix);
    if (!owner) {
        ::setenv("WINEPREFIX", ResolvePrefix(options.prefix).c_str(), 1);
        return ReadSettings(options, outcome);
    }
    if (options.device.empty())
        throw SetupError("run as root on an account's prefix, --find-rate opens no port stored "
                         "there by " +
                         OwnerText(*owner) + kNameTheDevice);
    // The work runs in a forked child, so nothing it changes in memory, WINEPREFIX included,
    // reaches this process. The wake-up method therefore comes back as the text "1" or "0", and
    // `read` takes the place of `outcome` inside.
    const std::string breakMethod = RunAs(*owner, [&] {
        // The path as that account takes it: root follows none of its links.
        ::setenv("WINEPREFIX", ResolvePrefix(options.prefix).c_str(), 1);
        FindRateOutcome read;
        ReadSettings(options, read);
        return std::string(read.softwareBreak ? "1" : "0");
    });
    outcome.softwareBreak = breakMethod == "1";
    // A device is certain to be given here, so OpenLine never looks at the stored port.
    return std::string();
}

int StoredComNumber(const std::string& stored) {
    if (stored.empty())
        throw SetupError(TRegistry::StoreName() + " holds no instrument port: name the device with "
                                                  "vantrel-setup --find-rate --port DEVICE");
    if (NetworkPort(stored))
        RefuseNetwork("ADCP COM Port \"" + stored + "\"");
    try {
        // "COM12" gives "12" and so 12. The length is checked first because substr(3) throws
        // out_of_range on a text shorter than three characters; such a text, and "COM" alone, is
        // handed on as an empty string.
        return StrToInt(stored.size() > 3 ? stored.substr(3) : std::string());
    } catch (const EConvertError& e) {
        throw SetupError("ADCP COM Port \"" + stored + "\": " + e.Message() +
                         "; name the device with vantrel-setup --find-rate --port DEVICE");
    }
}

// Opens the device given, or the stored port, at the first rate; names it in `outcome`. Returns
// the device that a device given leads to, to be stored; "" for the stored port.
std::string OpenLine(SerialLine& line, const FindRateOptions& options, const std::string& stored,
                     FindRateOutcome& outcome) {
    try {
        if (options.device.empty()) {
            const int n = StoredComNumber(stored);
            line.Open(n, kInstrumentRates.front());
            outcome.port = "COM" + std::to_string(n) + " (" + line.Target() + ")";
            // An empty device makes WritePortSettings leave the stored port and its link as they
            // are, so only the rate changes.
            return "";
        }
        if (NetworkPort(options.device))
            RefuseNetwork(options.device);
        line.OpenDevice(options.device, kInstrumentRates.front());
        outcome.port = options.device + " (" + line.Target() + ")";
        return line.Target();
    } catch (const EAPDException& e) {
        Refused(e.Message());
    }
}

// The order of the cases matters: a rate the adapter refused is reported as such before silence is
// considered, and a prompt comes before the plain count of bytes.
std::string TryText(const RateTry& t) {
    std::string text = std::to_string(t.rate) + " baud: ";
    if (!t.taken)
        return text + "the adapter does not take this rate";
    if (t.prompt)
        return text + "a prompt: " + HeardText(t.heard);
    if (t.heard.empty())
        return text + "nothing";
    return text + std::to_string(t.heard.size()) + " bytes, no prompt: " + HeardText(t.heard);
}

// The wake-up method, output folder and network URL are left unset, which WritePortSettings takes
// as no request to set them. `com` counts only together with a device.
void WriteRate(const FindRateOptions& options, const std::string& device, int rate) {
    PortSettings settings;
    settings.prefix = options.prefix;
    // The device itself, not the name given: that may be the COM link it replaces.
    settings.device = device;
    settings.com = options.com;
    settings.baud = rate;
    settings.byIdDir = options.byIdDir;
    settings.now = static_cast<int64_t>(std::time(nullptr));
    WritePortSettings(settings);
}

} // namespace

// The settings have to be read before the line is opened, since they may name the port, and before
// the probe is built, since they choose its wake-up. When no rate gives a prompt, `outcome.rate`
// stays empty and nothing is written.
FindRateOutcome FindInstrumentRate(const FindRateOptions& options,
                                   const std::function<void(const std::string&)>& print) {
    FindRateOutcome outcome;
    const std::string stored = ReadStoredSettings(options, outcome);
    SerialLine line;
    const std::string device = OpenLine(line, options, stored, outcome);
    print("Looking for the instrument's rate on " + outcome.port + ", waking it with " +
          (outcome.softwareBreak ? "the text \"=====\"" : "a break") + " at each rate:");
    SerialProbe probe(line, outcome.softwareBreak);
    outcome.rate = FindRate(probe, SteadyClock::Instance(), kInstrumentRates, options.timing,
                            [&](const RateTry& t) {
                                // Once true it stays true: bytes heard at a single rate are enough
                                // for NoRateText to leave out its advice about power and cable.
                                outcome.anyBytes = outcome.anyBytes || !t.heard.empty();
                                print(TryText(t));
                            });
    line.Close(); // its settings given back before anything is written
    if (outcome.rate)
        WriteRate(options, device, *outcome.rate);
    return outcome;
}

// Meant for an outcome without a rate. It suggests the wake-up not in use: after tries with
// "=====" it names --break hardware, after tries with a break --break software.
std::string NoRateText(const FindRateOutcome& outcome) {
    const std::string wake = outcome.softwareBreak ? "the text \"=====\"" : "a break";
    const std::string other = outcome.softwareBreak ? "hardware" : "software";
    if (!outcome.anyBytes)
        return "no rate gave a prompt on " + outcome.port +
               ": nothing came at any rate. Check the instrument's power and cable, that this is "
               "its port, and its wake-up (now " +
               wake + "; vantrel-setup --break " + other + " changes it)";
    return "no rate gave a prompt on " + outcome.port +
           ": bytes came but no clean prompt. Check the wake-up (now " + wake +
           "; vantrel-setup --break " + other +
           " changes it) and that no other program reads the line (vantrel-setup --show)";
}
