#pragma once
// A COM port that names a network serial server instead of a device, in the URL forms serial
// tools share: rfc2217://HOST:PORT (the server speaks Telnet with the COM-PORT-OPTION, RFC 2217)
// or socket://HOST:PORT (a raw TCP stream). HOST is a name, an IPv4 address or an IPv6 address
// in brackets; PORT 1 to 65535; the scheme in any letter case; nothing may follow the port.
//
// Where the prefix keeps them (StoredNetPort.h reads them): beside the host software's own
// settings, in its registry key (HKEY_CURRENT_USER\Software\Rd Instruments\WinRiver\Settings;
// POSIX: <prefix>/user.reg), one text value per port named "Vantrel Network Port COM<n>" and
// holding the URL, while "ADCP COM Port" keeps naming "COM<n>". A port with a non-empty such value
// is that server; one without is the device as before. So the program still reads its settings from
// that one key, on Linux and Windows alike; the host software passes over a value it does not know,
// and Wine's dosdevices keep their links to devices (a link to anything else would break Wine's own
// port handling).

#include <optional>
#include <string>
#include <string_view>

struct NetPortUrl {
    enum class Kind { Rfc2217, Socket };
    Kind kind = Kind::Rfc2217;
    std::string host; // without brackets
    bool bracketed = false;
    int port = 0;
    std::string Text() const; // the URL as written back: scheme in lower case
};

inline constexpr const char* kNetPortsKey = "\\Software\\Rd Instruments\\WinRiver\\Settings";
std::string NetPortValueName(int comNumber); // "Vantrel Network Port COM3"

struct ParsedNetPortUrl {
    std::optional<NetPortUrl> url;
    std::string error; // what is wrong, when url is empty
};

// Whether a text is meant as a URL at all (it has "://"): such a text is a URL or an error,
// never a device path.
bool LooksLikeUrl(std::string_view text);
ParsedNetPortUrl ParseNetPortUrl(std::string_view text);
