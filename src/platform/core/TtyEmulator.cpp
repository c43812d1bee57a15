/*
 * Passes bytes to the screen, giving OnProcessChar the chance to replace each one or add commands
 * to it. ProcessByte prepares the two reused members, calls the handler, then applies what it left
 * in them.
 */
#include "TtyEmulator.h"

TAdTTYEmulator::TAdTTYEmulator() {
    m_replaceWith.reserve(16);
}

void TAdTTYEmulator::Execute(TAdEmuCommand command) {
    switch (command) {
    case TAdEmuCommand::Nothing:
        break;
    case TAdEmuCommand::ClearAll:
        m_screen.ClearAll();
        break;
    case TAdEmuCommand::CarriageReturn:
        m_screen.Control(13);
        break;
    case TAdEmuCommand::LineFeed:
        m_screen.Control(10);
        break;
    case TAdEmuCommand::Backspace:
        m_screen.Control(8);
        break;
    case TAdEmuCommand::Tab:
        m_screen.Control(9);
        break;
    case TAdEmuCommand::Bell:
        m_screen.Control(7);
        break;
    }
}

void TAdTTYEmulator::ProcessByte(uint8_t byte, TAdCharSource source) {
    // Most bytes stay themselves: reuse the one-character text rather than build it anew.
    if (m_replaceWith.size() != 1)
        m_replaceWith.resize(1);
    m_replaceWith[0] = static_cast<char>(byte);
    if (!m_commands.Empty())
        m_commands.Clear();
    if (OnProcessChar)
        OnProcessChar(this, static_cast<char>(byte), m_replaceWith, m_commands, source);
    // Commands come before the text, so a handler that adds ClearAll and keeps the character
    // leaves that character alone at the top of an empty screen.
    for (TAdEmuCommand command : m_commands)
        Execute(command);
    if (m_replaceWith.size() == 1)
        m_screen.Put(static_cast<uint8_t>(m_replaceWith[0]));
    else
        m_screen.Write(m_replaceWith.data(), m_replaceWith.size());
}

void TAdTTYEmulator::Process(const char* data, size_t size, TAdCharSource source) {
    // With no handler nothing can change a byte, so the whole block takes the screen's faster path
    // and source plays no part.
    if (!OnProcessChar) {
        m_screen.Write(data, size);
        return;
    }
    for (size_t i = 0; i < size; ++i)
        ProcessByte(static_cast<uint8_t>(data[i]), source);
}
