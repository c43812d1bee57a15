#pragma once
// TAdTTYEmulator: the plain teletype interpretation of received bytes onto a TtyScreen.
//
// For each byte: the replacement text starts as the byte itself and the command list empty;
// OnProcessChar (when assigned) may change both; the commands are carried out in order; then
// each character of the replacement text goes to the screen (>= 32 written, < 32 control).
// Replacement characters are not handed to OnProcessChar again.
//   byte 16, handler sets ReplaceWith = ">"   ->  ">" written
//   byte 16, no handler                        ->  ignored (control code)
//   handler empties ReplaceWith                ->  nothing shown
// The replacement text and the command list are reused from byte to byte, so interpreting
// allocates nothing once they have grown.

#include "TtyScreen.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum TAdCharSource { csUnknown, csKeyboard, csPort, csWriteChar };

enum class TAdEmuCommand : uint8_t {
    Nothing,
    ClearAll,
    CarriageReturn,
    LineFeed,
    Backspace,
    Tab,
    Bell,
};

class TAdEmuCommandList {
public:
    void Add(TAdEmuCommand command) { m_items.push_back(command); }
    void Clear() { m_items.clear(); }
    bool Empty() const { return m_items.empty(); }
    size_t Count() const { return m_items.size(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<TAdEmuCommand> m_items;
};

class TAdTTYEmulator;

using TAdOnProcessChar =
    std::function<void(TAdTTYEmulator* Sender, char Character, std::string& ReplaceWith,
                       TAdEmuCommandList& Commands, TAdCharSource CharSource)>;

class TAdTTYEmulator {
public:
    TAdTTYEmulator();

    TAdOnProcessChar OnProcessChar;

    void ProcessByte(uint8_t byte, TAdCharSource source = csPort);
    void Process(const char* data, size_t size, TAdCharSource source = csPort);
    void Execute(TAdEmuCommand command);
    void ClearAll() { m_screen.ClearAll(); }

    TtyScreen& Screen() { return m_screen; }
    const TtyScreen& Screen() const { return m_screen; }

private:
    TtyScreen m_screen;
    std::string m_replaceWith;
    TAdEmuCommandList m_commands;
};
