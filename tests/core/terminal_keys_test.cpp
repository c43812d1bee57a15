// The terminal panel's key table: what each key with its modifiers does, without a window.

#include "TerminalKeys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace,
// beside the type it prints.
void PrintTo(const TermKeyAction& action, std::ostream* out) {
    // Indexed by the kind's numeric value, so the order must follow the enum's.
    static const char* const kKinds[] = {"send", "copy", "pass on"};
    *out << kKinds[action.kind];
    // Bytes are printed as numbers because many of them are control codes that would not be
    // visible in a failure message.
    if (action.kind == TermKeyAction::Send) {
        *out << " {";
        for (const unsigned char byte : action.bytes)
            *out << ' ' << static_cast<int>(byte);
        *out << " }";
    }
}

namespace {

// Bit flags: CtrlAlt is 1 + 2, so testing a row's mods with & finds both keys.
enum Mods { None = 0, Ctrl = 1, Alt = 2, CtrlAlt = 3 };

// One key press and its expected action. The character names the key and stays 'A' for both "a"
// and "A"; the text carries the difference. It is 0 for keys that are not TermKey::Character.
struct KeyCase {
    const char* name;
    TermKey key;
    char character;
    int mods;
    std::string text; // what the layout makes of it
    bool selected;
    TermKeyAction expected;
};

// Takes a std::string so that a row can send a zero byte as std::string(1, '\0'); the literal "\0"
// would convert to an empty string.
TermKeyAction Send(std::string bytes) {
    return {TermKeyAction::Send, std::move(bytes)};
}
// Sending nothing is a Send with no bytes, which differs from PassOn: a key expected to do nothing
// fails its row if it is handed on to the window. The table copies these three constants during
// initialisation, which runs from top to bottom, so they must stay above it.
const TermKeyAction kNothing = Send("");
const TermKeyAction kCopy{TermKeyAction::Copy, {}};
const TermKeyAction kPassOn{TermKeyAction::PassOn, {}};

constexpr TermKey C = TermKey::Character;

// The rows fix which rule wins. Enter keeps its own code even with Alt. Ctrl and Alt together
// count as AltGr, so the layout's text is sent, except that Insert with a selection copies. With
// Ctrl alone the key decides and its text is ignored; the code is the character minus 64, so 'C'
// (67) gives 3 and '[' (91) gives 27. The keys 2, 6 and minus stand in for @, ^ and _. Names must
// stay distinct after RowName has replaced their punctuation.
const KeyCase kCases[] = {
    // Keys with a code of their own, whatever the modifiers.
    {"Enter sends CR alone", TermKey::Enter, 0, None, "\r", false, Send("\r")},
    {"Ctrl+Enter sends CR", TermKey::Enter, 0, Ctrl, "", false, Send("\r")},
    {"Alt+Enter sends CR, not passed on", TermKey::Enter, 0, Alt, "", false, Send("\r")},
    {"Backspace sends 127, not the layout's 8", TermKey::Backspace, 0, None, "\b", false,
     Send("\x7f")},
    {"Tab sends 9", TermKey::Tab, 0, None, "\t", false, Send("\t")},
    {"Esc sends 27", TermKey::Escape, 0, None, "\x1b", false, Send("\x1b")},
    {"Delete sends nothing", TermKey::Delete, 0, None, "\x7f", false, kNothing},
    {"Ctrl+Delete sends nothing", TermKey::Delete, 0, Ctrl, "", false, kNothing},
    // Characters: the layout's text, in Windows-1252.
    {"a letter sends itself", C, 'A', None, "a", false, Send("a")},
    {"shifted letter", C, 'A', None, "A", false, Send("A")},
    {"accented letter sends its code", TermKey::Other, 0, None, "\xe9", false, Send("\xe9")},
    {"a key of several characters sends each", TermKey::Other, 0, None, "\xe9\x80", false,
     Send("\xe9\x80")},
    {"digit", C, '7', None, "7", false, Send("7")},
    {"space", C, ' ', None, " ", false, Send(" ")},
    {"AltGr (Ctrl+Alt) sends the layout's character", C, 'Q', CtrlAlt, "@", false, Send("@")},
    {"a key without a character sends nothing", TermKey::Other, 0, None, "", false, kNothing},
    {"Insert alone sends nothing", TermKey::Insert, 0, None, "", false, kNothing},
    // Ctrl: control codes.
    {"Ctrl+A sends 1", C, 'A', Ctrl, "\x01", false, Send("\x01")},
    {"Ctrl+C without selection sends 3", C, 'C', Ctrl, "\x03", false, Send("\x03")},
    {"Ctrl+Z sends 26", C, 'Z', Ctrl, "\x1a", false, Send("\x1a")},
    {"Ctrl+[ sends 27", C, '[', Ctrl, "", false, Send("\x1b")},
    {"Ctrl+\\ sends 28", C, '\\', Ctrl, "", false, Send("\x1c")},
    {"Ctrl+] sends 29", C, ']', Ctrl, "", false, Send("\x1d")},
    {"Ctrl+Space sends a space", C, ' ', Ctrl, "", false, Send(" ")},
    {"Ctrl+@ sends 0", C, '@', Ctrl, "", false, Send(std::string(1, '\0'))},
    {"Ctrl+2 sends 0", C, '2', Ctrl, "", false, Send(std::string(1, '\0'))},
    {"Ctrl+^ sends 30", C, '^', Ctrl, "", false, Send("\x1e")},
    {"Ctrl+6 sends 30", C, '6', Ctrl, "", false, Send("\x1e")},
    {"Ctrl with the dead circumflex sends 30", TermKey::DeadCircumflex, 0, Ctrl, "", false,
     Send("\x1e")},
    {"Ctrl+_ sends 31", C, '_', Ctrl, "", false, Send("\x1f")},
    {"Ctrl with minus sends 31", C, '-', Ctrl, "", false, Send("\x1f")},
    {"Ctrl with the layout's text: the key alone decides", C, 'A', Ctrl, "a", false, Send("\x01")},
    {"Ctrl with another key sends nothing, not its text", C, '7', Ctrl, "7", false, kNothing},
    {"Ctrl with a key without a character sends nothing", TermKey::Other, 0, Ctrl, "", false,
     kNothing},
    // Copying.
    {"Ctrl+C with selection copies", C, 'C', Ctrl, "\x03", true, kCopy},
    {"Ctrl+Insert with selection copies", TermKey::Insert, 0, Ctrl, "", true, kCopy},
    {"Ctrl+Alt+Insert with selection copies", TermKey::Insert, 0, CtrlAlt, "", true, kCopy},
    {"Ctrl+Insert without selection sends nothing", TermKey::Insert, 0, Ctrl, "", false, kNothing},
    {"Ctrl+Alt+C with selection is AltGr, not a copy", C, 'C', CtrlAlt, "c", true, Send("c")},
    {"a selection does not stop typing", C, 'A', None, "a", true, Send("a")},
    // Alt: the window's accelerators.
    {"Alt with a letter is passed on", C, 'A', Alt, "a", false, kPassOn},
    {"Alt with a key without a character is passed on", TermKey::Other, 0, Alt, "", false, kPassOn},
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, DoesWhatTheTableSays) {
    const KeyCase& c = GetParam();
    TermKeyPress press;
    press.key = c.key;
    press.character = c.character;
    // The masked value is converted to bool, so any set bit counts; a CtrlAlt row sets both this
    // flag and the next.
    press.ctrl = c.mods & Ctrl;
    press.alt = c.mods & Alt;
    press.text = c.text;
    // The selection belongs to the panel and not to the key press, so it is passed separately.
    EXPECT_EQ(KeyAction(press, c.selected), c.expected);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "Ctrl+[ sends 27"
// becomes "Ctrl___sends_27". The number at the end keeps it apart from the row for the ']' key.
std::string RowName(const ::testing::TestParamInfo<KeyCase>& row) {
    std::string name;
    // The cast is needed because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (const char c : std::string(row.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kCases), RowName);

TEST(KeyTableTest, EveryCtrlLetterSendsItsControlCode) {
    // Covers the letters the table leaves out: 'A' is 65 and gives 1, 'Z' is 90 and gives 26. No
    // text is set on the press, so the code must come from the key itself.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        TermKeyPress press;
        press.key = TermKey::Character;
        press.character = letter;
        press.ctrl = true;
        EXPECT_EQ(KeyAction(press, false), Send(std::string(1, static_cast<char>(letter - 64))))
            << letter;
    }
}

} // namespace
