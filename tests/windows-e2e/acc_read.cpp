// Reads a top-level window as assistive technology on Windows does, through Active Accessibility
// (WM_GETOBJECT, IAccessible): every object below the window whose title starts with TITLE, one
// line each, "role|name|description|value", with the role as Windows names it and line breaks
// written as \n.
//   acc_read.exe TITLE
// Exit status 1 with a message when no such window is found or it cannot be read.
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    std::string out;
    if (!text)
        return out;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 means the conversion failed, and 1 means there is only the terminating null.
    if (size <= 1)
        return out;
    // `size` includes the terminating null: "abc" gives 4, and the string gets 3 characters.
    out.resize(static_cast<size_t>(size - 1));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    std::string escaped;
    // Carriage returns are dropped, so a CR LF pair becomes a single \n and each object stays on
    // one line.
    for (char c : out) {
        if (c == '\n')
            escaped += "\\n";
        else if (c != '\r')
            escaped += c;
    }
    return escaped;
}

// Takes over `text` and frees it whether or not the call succeeded; SysFreeString accepts null.
std::string Take(HRESULT hr, BSTR text) {
    std::string out = SUCCEEDED(hr) ? Utf8(text) : std::string();
    SysFreeString(text);
    return out;
}

std::string RoleName(IAccessible* object, const VARIANT& child) {
    VARIANT role;
    VariantInit(&role);
    // Only a numeric role can be looked up by GetRoleTextW; anything else prints as "?".
    if (FAILED(object->get_accRole(child, &role)) || role.vt != VT_I4)
        return "?";
    wchar_t name[128] = L"";
    GetRoleTextW(static_cast<DWORD>(role.lVal), name, 128);
    return Utf8(name);
}

void Print(IAccessible* object, const VARIANT& child) {
    BSTR text = nullptr;
    const std::string name = Take(object->get_accName(child, &text), text);
    text = nullptr;
    const std::string description = Take(object->get_accDescription(child, &text), text);
    text = nullptr;
    const std::string value = Take(object->get_accValue(child, &text), text);
    std::printf("%s|%s|%s|%s\n", RoleName(object, child).c_str(), name.c_str(), description.c_str(),
                value.c_str());
}

// Prints the objects below `object`, each before its own children, but not `object` itself. The
// limits on depth and on children per object keep the walk finite even if the other program
// reports a endless tree.
void Walk(IAccessible* object, int depth) {
    if (depth > 20)
        return;
    long count = 0;
    if (FAILED(object->get_accChildCount(&count)) || count <= 0)
        return;
    if (count > 1000)
        count = 1000;
    VARIANT* children = new VARIANT[static_cast<size_t>(count)];
    long got = 0;
    // Only the first `got` entries are filled in, and no others are read.
    if (SUCCEEDED(AccessibleChildren(object, 0, count, children, &got))) {
        for (long i = 0; i < got; ++i) {
            VARIANT& child = children[i];
            // A child is either an object of its own, asked about itself through CHILDID_SELF, or
            // a plain number. A numbered child has no object here, so its parent is asked about it
            // and there is nothing further to descend into.
            if (child.vt == VT_DISPATCH && child.pdispVal) {
                IAccessible* inner = nullptr;
                if (SUCCEEDED(child.pdispVal->QueryInterface(IID_IAccessible,
                                                             reinterpret_cast<void**>(&inner)))) {
                    VARIANT self;
                    self.vt = VT_I4;
                    self.lVal = CHILDID_SELF;
                    Print(inner, self);
                    Walk(inner, depth + 1);
                    inner->Release();
                }
            } else if (child.vt == VT_I4) {
                Print(object, child);
            }
            // Releases the reference the array holds; `inner` had its own from QueryInterface.
            VariantClear(&child);
        }
    }
    delete[] children;
}

struct Search {
    std::wstring prefix;
    HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t title[512] = L"";
    GetWindowTextW(window, title, 512);
    // rfind from position 0 can match only at the very start, which makes it a prefix test.
    if (IsWindowVisible(window) && std::wstring(title).rfind(search->prefix, 0) == 0) {
        search->found = window;
        // FALSE ends the enumeration, so the first matching window is the one read.
        return FALSE;
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: acc_read.exe TITLE\n");
        return 2;
    }
    Search search;
    const int size = MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, nullptr, 0);
    // The terminating null must stay out of the prefix, or it would become part of the comparison
    // with the title.
    search.prefix.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, search.prefix.data(), size);
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::fprintf(stderr, "acc_read: no visible window titled \"%s...\"\n", argv[1]);
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccessible* window = nullptr;
    // OBJID_CLIENT starts at the client area, so the title bar and the frame are not listed.
    const HRESULT hr =
        AccessibleObjectFromWindow(search.found, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   reinterpret_cast<void**>(&window));
    if (FAILED(hr) || !window) {
        std::fprintf(stderr, "acc_read: the window cannot be read (error 0x%08lx)\n",
                     static_cast<unsigned long>(hr));
        CoUninitialize();
        return 1;
    }
    Walk(window, 0);
    // The object must be released before CoUninitialize shuts COM down on this thread.
    window->Release();
    CoUninitialize();
    return 0;
}
