/*
 * Takes a network port's URL apart and writes it back as text. Parsing goes through scheme, host
 * and port in that order and stops at the first wrong part, so the result holds either a complete
 * URL or a message that quotes the input and ends with the accepted forms. Hosts are judged by
 * their characters alone; no name is looked up and no connection is made.
 */
#include "NetPort.h"

#include <cctype>

namespace {

std::string Lower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    size_t label = 0;
    // Runs one step past the end so that the last label is checked like those before a dot. An
    // IPv4 address passes as four labels of digits.
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // The empty label is tested first, which keeps host[i - 1] from being read at i = 0.
            if (label == 0 || label > 63 || host[i - 1] == '-')
                return false;
            label = 0;
            continue;
        }
        const char c = host[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return false;
        if (label == 0 && c == '-')
            return false;
        ++label;
    }
    return true;
}

bool IsIpv6Text(std::string_view host) {
    size_t colons = 0;
    for (char c : host) {
        if (c == ':')
            ++colons;
        else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.')
            return false;
    }
    return colons >= 2 && host.size() <= 45;
}

} // namespace

std::string NetPortUrl::Text() const {
    const std::string h = bracketed ? "[" + host + "]" : host;
    return (kind == Kind::Rfc2217 ? "rfc2217://" : "socket://") + h + ":" + std::to_string(port);
}

std::string NetPortValueName(int comNumber) {
    return "Vantrel Network Port COM" + std::to_string(comNumber);
}

bool LooksLikeUrl(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

ParsedNetPortUrl ParseNetPortUrl(std::string_view text) {
    const std::string forms = "write rfc2217://HOST:PORT or socket://HOST:PORT, HOST a name, an "
                              "IPv4 address or an IPv6 address in brackets, PORT 1 to 65535";
    auto fail = [&](const std::string& what) {
        return ParsedNetPortUrl{std::nullopt,
                                "\"" + std::string(text) + "\" " + what + ": " + forms};
    };
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos)
        return fail("is not a port URL");
    const std::string scheme = Lower(text.substr(0, sep));
    NetPortUrl url;
    if (scheme == "rfc2217")
        url.kind = NetPortUrl::Kind::Rfc2217;
    else if (scheme == "socket")
        url.kind = NetPortUrl::Kind::Socket;
    else
        return fail("names no known scheme (\"" + scheme + "\")");
    std::string_view rest = text.substr(sep + 3);
    std::string_view portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return fail("has an IPv6 address without its closing bracket");
        // For "[::1]:80" close is 4, so the host is the 3 characters from index 1 and the port
        // text starts at index 6.
        url.host = std::string(rest.substr(1, close - 1));
        url.bracketed = true;
        if (!IsIpv6Text(url.host))
            return fail("has no IPv6 address in its brackets");
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return fail("has no port after the host");
        portText = rest.substr(close + 2);
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:80", so the message can ask
        // for brackets instead of calling the name invalid.
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return fail("has no port after the host");
        url.host = std::string(rest.substr(0, colon));
        if (url.host.find(':') != std::string::npos)
            return fail("has an IPv6 address without brackets");
        if (!IsHostName(url.host))
            return fail("has no valid host name or address");
        portText = rest.substr(colon + 1);
    }
    // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count:
    // "00080" is port 80, "000080" is refused.
    if (portText.empty() || portText.size() > 5)
        return fail("has no valid port number");
    int port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9')
            return fail("has no valid port number");
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return fail("has no valid port number");
    url.port = port;
    return {url, ""};
}
