#include "TerminalKeys.h"

#include <optional>

namespace {

struct Code {
    TermKey key;
    char character; // for TermKey::Character
    char code;
};

// clang-format off
// Keys that send the same code whatever the modifiers.
constexpr Code kFixed[] = {
    {TermKey::Enter,     0, 13},
    {TermKey::Backspace, 0, 127},
    {TermKey::Tab,       0, 9},
    {TermKey::Escape,    0, 27},
};

// Ctrl with a key other than a letter: the punctuation that makes a control code, with the
// shifted key as a US layout gives it and the unshifted key that makes it in terminals.
constexpr Code kCtrl[] = {
    {TermKey::Character,      '[',  27},
    {TermKey::Character,      '\\', 28},
    {TermKey::Character,      ']',  29},
    {TermKey::Character,      ' ',  ' '},
    {TermKey::Character,      '@',  0},
    {TermKey::Character,      '2',  0},
    {TermKey::Character,      '^',  30},
    {TermKey::Character,      '6',  30},
    {TermKey::DeadCircumflex, 0,    30},
    {TermKey::Character,      '_',  31},
    {TermKey::Character,      '-',  31},
};
// clang-format on

template <size_t N> std::optional<char> Find(const Code (&table)[N], const TermKeyPress& press) {
    for (const Code& entry : table) {
        if (entry.key == press.key &&
            (entry.key != TermKey::Character || entry.character == press.character))
            return entry.code;
    }
    return std::nullopt;
}

TermKeyAction SendCode(char code) {
    return {TermKeyAction::Send, std::string(1, code)};
}

std::optional<char> CtrlCode(const TermKeyPress& press) {
    if (press.key == TermKey::Character && press.character >= 'A' && press.character <= 'Z')
        return static_cast<char>(press.character - 'A' + 1);
    return Find(kCtrl, press);
}

} // namespace

TermKeyAction KeyAction(const TermKeyPress& press, bool textSelected) {
    const bool ctrlOnly = press.ctrl && !press.alt;
    const bool copyKey = (ctrlOnly && press.key == TermKey::Character && press.character == 'C') ||
                         (press.ctrl && press.key == TermKey::Insert);
    if (copyKey && textSelected)
        return {TermKeyAction::Copy, {}};
    if (const auto code = Find(kFixed, press))
        return SendCode(*code);
    if (press.key == TermKey::Delete)
        return {};
    if (ctrlOnly) {
        const auto code = CtrlCode(press);
        return code ? SendCode(*code) : TermKeyAction{};
    }
    if (press.alt && !press.ctrl)
        return {TermKeyAction::PassOn, {}};
    return {TermKeyAction::Send, press.text};
}
