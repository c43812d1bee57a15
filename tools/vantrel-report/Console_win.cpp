/*
 * Brings UTF-8 arguments into a Windows command-line program and takes UTF-8 text out of it.
 * StartConsole switches the console to UTF-8 for byte output, arranges for the old code page to
 * come back at exit, and returns the arguments without the program's name. Both write functions go
 * through WriteTo, which returns an error text, empty on success.
 */
#include "Console.h"

#include "SystemMessage.h"
#include "WinText.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace {

UINT g_codePage = 0; // the console's own, given back at the end

void GiveBackCodePage() {
    if (g_codePage != 0)
        SetConsoleOutputCP(g_codePage);
}

std::string WriteTo(DWORD which, const std::string& text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return "there is none (the program was started without it)";
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, which tells one from a redirected file or pipe. A
    // console gets UTF-16, whatever its code page; the others get the bytes as they are.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Utf16(text);
        for (size_t done = 0; done < wide.size();) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) ||
                written == 0)
                return SystemMessage(GetLastError());
            done += written;
        }
        return {};
    }
    for (size_t done = 0; done < text.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr))
            return SystemMessage(GetLastError());
        // A write that succeeds with nothing written sets no error to report, and going on would
        // loop forever.
        if (written == 0)
            return SystemMessage(ERROR_DISK_FULL);
        done += written;
    }
    return {};
}

} // namespace

std::vector<std::string> StartConsole(int argc, char** argv) {
    // Help and usage lines go through the C library, which writes bytes: UTF-8 ones show right
    // on a console set to UTF-8.
    g_codePage = GetConsoleOutputCP();
    // The exit handler is registered only after a real change; otherwise 0 marks that there is
    // nothing to restore.
    if (g_codePage != 0 && g_codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(GiveBackCodePage);
    else
        g_codePage = 0;
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + 1, argv + argc);
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

std::string WriteStandardOutput(const std::string& text) {
    return WriteTo(STD_OUTPUT_HANDLE, text);
}

std::string WriteStandardError(const std::string& text) {
    return WriteTo(STD_ERROR_HANDLE, text);
}
