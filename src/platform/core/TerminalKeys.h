#pragma once
// What a key pressed on the terminal panel does, without a window: the key table.
//
// In:  the key (a named key, or the printable ASCII character on the key cap, letters in
//      capitals, as the window toolkit reports it), Ctrl and Alt, the text the keyboard layout
//      makes of it (Windows-1252), and whether text is selected.
// Out: send these bytes (none: the key does nothing), copy the selection, or pass the key on
//      to the window's accelerators.
//
//   key                                   modifiers          does
//   Ctrl+C, Ctrl+Insert, text selected    Ctrl (C: not Alt)  copy
//   Enter                                 any                send 13
//   Backspace                             any                send 127
//   Tab                                   any                send 9
//   Esc                                   any                send 27
//   Delete                                any                nothing
//   A..Z                                  Ctrl, not Alt      send 1..26
//   [ \ ] space                           Ctrl, not Alt      send 27, 28, 29, 32
//   @ or 2, ^ or 6 or dead ^, _ or -      Ctrl, not Alt      send 0, 30, 31
//   anything else                         Ctrl, not Alt      nothing
//   anything else                         Alt, not Ctrl      pass on (accelerators)
//   anything else                         none, or Ctrl+Alt  send its text (nothing without)

#include <string>

enum class TermKey {
    Character, // a printable ASCII key: TermKeyPress::character says which
    Enter,
    Backspace,
    Tab,
    Escape,
    Delete,
    Insert,
    DeadCircumflex,
    Other, // a key with no meaning of its own here (arrows, function keys, Shift alone)
};

struct TermKeyPress {
    TermKey key = TermKey::Other;
    char character = 0; // for TermKey::Character: 32..126, letters in capitals
    bool ctrl = false;
    bool alt = false;
    std::string text; // what the layout makes of the key, in Windows-1252
};

struct TermKeyAction {
    enum Kind { Send, Copy, PassOn };
    Kind kind = Send;
    std::string bytes; // for Send; empty: the key does nothing
    bool operator==(const TermKeyAction&) const = default;
};

TermKeyAction KeyAction(const TermKeyPress& press, bool textSelected);
