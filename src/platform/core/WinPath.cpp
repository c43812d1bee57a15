#include "WinPath.h"

#include "Cp1252.h"

std::string MapWinPath(std::string_view winPath, std::string_view prefix) {
    // The one place where program text becomes a host name: Windows-1252 to UTF-8.
    std::string out = Cp1252ToUtf8(winPath);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    const bool drive = out.size() >= 3 &&
                       ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')) &&
                       out[1] == ':' && out[2] == '/';
    if (!drive)
        return out;
    if (out[0] <= 'Z')
        out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return std::string(prefix) + "/dosdevices/" + out;
}
