/*
 * Looks up a COM port's value in the registry and parses it into a port URL, telling nothing
 * stored (nullopt) from stored but unparsable (an exception).
 */
#include "StoredNetPort.h"

#include "Exceptions.h"
#include "Registry.h"

#include <string>

std::optional<NetPortUrl> StoredNetPort(int comNumber) {
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(kNetPortsKey))
        return std::nullopt;
    const std::string name = "COM" + std::to_string(comNumber);
    const std::string text = registry.ReadString(NetPortValueName(comNumber));
    // Empty text counts as no port stored, so only non-empty text can reach the parser and raise.
    if (text.empty())
        return std::nullopt;
    const ParsedNetPortUrl parsed = ParseNetPortUrl(text);
    if (!parsed.url)
        throw EAPDException("ie_BadId - Specified comport doesn't exist\r" + name +
                            " is stored in " + TRegistry::StoreName() + " (\"" +
                            NetPortValueName(comNumber) + "\") as " + parsed.error +
                            "; store it again with vantrel-setup --port URL --com " +
                            std::to_string(comNumber) + ".");
    return parsed.url;
}
