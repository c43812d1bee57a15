/*
 * Turns the server's byte stream into instrument data and queues whatever is due in return.
 * Received runs a state machine, one byte at a time, whose state, verb and sub-negotiation buffer
 * are members, so a command may be split between calls at any point; complete ones go to Command
 * and SubNegotiation. Negotiation, settings and data are all appended to m_out in call order and
 * leave through TakeOutgoing. Send does not look at the progress, so a caller that wants the line
 * settings to precede its data waits for Ready.
 */
#include "TelnetComPort.h"

// Each request is marked as asked, so the server's matching DO or WILL counts as its answer and
// gets no reply. WantHim is false for kComPort, which makes the opening three WILLs and two DOs,
// 15 bytes.
TelnetComPort::TelnetComPort(int baud) : m_baud(baud) {
    for (unsigned char option : {kBinary, kSuppressGoAhead, kComPort}) {
        Put(kWill, option);
        m_options[option].askedUs = true;
        if (WantHim(option)) {
            Put(kDo, option);
            m_options[option].askedHim = true;
        }
    }
}

bool TelnetComPort::WantUs(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool TelnetComPort::WantHim(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead;
}

TelnetComPort::Progress TelnetComPort::GetProgress() const {
    // Tested first, and m_comPortRefused is never cleared, so a DONT for kComPort is final even
    // after Ready.
    if (m_comPortRefused)
        return Progress::Refused;
    if (m_options[kComPort].us && m_rateAnswer)
        return Progress::Ready;
    return Progress::Negotiating;
}

std::string TelnetComPort::TakeOutgoing() {
    std::string out;
    out.swap(m_out);
    return out;
}

void TelnetComPort::Put(unsigned char verb, unsigned char option) {
    m_out += static_cast<char>(kIac);
    m_out += static_cast<char>(verb);
    m_out += static_cast<char>(option);
}

void TelnetComPort::PutEncoded(const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // A single 0xFF would start a command at the other end: 01 FF 02 goes out as 01 FF FF 02.
        if (data[i] == kIac)
            m_out += static_cast<char>(kIac);
        m_out += static_cast<char>(data[i]);
    }
}

void TelnetComPort::PutSub(unsigned char command, const unsigned char* value, size_t size) {
    const unsigned char head[] = {kIac, kSb, kComPort, command};
    // The head goes in unencoded because its 0xFF is a real IAC; only the value may need doubling.
    m_out.append(reinterpret_cast<const char*>(head), sizeof head);
    PutEncoded(value, size);
    m_out += static_cast<char>(kIac);
    m_out += static_cast<char>(kSe);
}

void TelnetComPort::Send(const char* data, size_t size) {
    PutEncoded(reinterpret_cast<const unsigned char*>(data), size);
}

void TelnetComPort::SetBreak(bool on) {
    const unsigned char value = on ? kControlBreakOn : kControlBreakOff;
    PutSub(kSetControl, &value, 1);
}

void TelnetComPort::Received(const char* data, size_t size, std::string& output) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t run = 0; // start of the plain data not yet appended
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = bytes[i];
        switch (m_state) {
        case State::Data:
            if (b == kIac) {
                // Appends the plain bytes before the IAC, none when one command directly follows
                // another. For 41 FF FF 42 this appends 41, the second FF adds one FF, and the 42
                // is appended after the loop.
                output.append(data + run, i - run);
                m_state = State::Iac;
            }
            continue; // plain data is appended a run at a time
        case State::Iac:
            if (b == kIac)
                output += static_cast<char>(kIac);
            else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_state = State::Verb;
                break;
            } else if (b == kSb) {
                m_sub.clear();
                m_state = State::Sub;
                break;
            }
            m_state = State::Data;
            break;
        case State::Verb:
            Command(m_verb, b);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == kIac)
                m_state = State::SubIac;
            else if (m_sub.size() < kMaxSub)
                m_sub += static_cast<char>(b);
            break;
        case State::SubIac:
            if (b == kIac) {
                if (m_sub.size() < kMaxSub)
                    m_sub += static_cast<char>(kIac);
                m_state = State::Sub;
            } else if (b == kSe) {
                SubNegotiation();
                m_state = State::Data;
            } else {
                // IAC inside a sub-negotiation without SE: the sub-negotiation is dropped and
                // the byte read as a command.
                m_state = State::Iac;
                // The byte is read again in state Iac. If it is the first of this call, i wraps to
                // the largest size_t and the loop's ++i brings it back to 0, with run also 0.
                --i;
            }
            break;
        }
        // Not reached from state Data, so run stays at the start of a plain run and moves only
        // past bytes that belong to a command.
        run = i + 1;
    }
    // In any other state the input ended inside a command, and run may still point at bytes
    // already appended, so nothing more is added.
    if (m_state == State::Data)
        output.append(data + run, size - run);
}

void TelnetComPort::Command(unsigned char verb, unsigned char option) {
    // An unsigned char cannot exceed 255 and the table has 256 entries, so any option the server
    // names has its own.
    Option& o = m_options[option];
    switch (verb) {
    case kWill:
        if (WantHim(option)) {
            // A WILL that answers our DO, or repeats what is already on, only updates the state; a
            // reply here could start an endless exchange.
            if (!o.him && !o.askedHim)
                Put(kDo, option);
            o.him = true;
            o.askedHim = false;
        } else if (!o.declinedHim) {
            Put(kDont, option);
            o.declinedHim = true;
        }
        break;
    case kWont:
        // Only the withdrawal of an option that was on is confirmed. A WONT that refuses our DO
        // finds him false and needs no answer.
        if (o.him && !o.askedHim)
            Put(kDont, option);
        o.him = false;
        o.askedHim = false;
        break;
    case kDo:
        if (WantUs(option)) {
            if (!o.us && !o.askedUs)
                Put(kWill, option);
            o.us = true;
            o.askedUs = false;
            // The settings are sent once per object, even if the server sends DO again later.
            if (option == kComPort && !m_settingsSent) {
                m_settingsSent = true;
                const auto baud = static_cast<uint32_t>(m_baud);
                // Most significant byte first: 115200 is 0x0001C200 and gives 00 01 C2 00.
                const unsigned char rate[] = {
                    static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
                    static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)};
                PutSub(kSetBaudRate, rate, sizeof rate);
                const unsigned char eight = 8, none = 1, one = 1, noFlow = kControlNoFlow;
                PutSub(kSetDataSize, &eight, 1);
                PutSub(kSetParity, &none, 1);
                PutSub(kSetStopSize, &one, 1);
                PutSub(kSetControl, &noFlow, 1);
            }
        } else if (!o.declinedUs) {
            Put(kWont, option);
            o.declinedUs = true;
        }
        break;
    case kDont:
        if (o.us && !o.askedUs)
            Put(kWont, option);
        if (option == kComPort)
            m_comPortRefused = true;
        o.us = false;
        o.askedUs = false;
        break;
    }
}

void TelnetComPort::SubNegotiation() {
    // Two bytes, the option and the command, must be present before either is read.
    if (m_sub.size() < 2 || static_cast<unsigned char>(m_sub[0]) != kComPort)
        return;
    const auto command = static_cast<unsigned char>(m_sub[1]);
    const auto* value = reinterpret_cast<const unsigned char*>(m_sub.data() + 2);
    const size_t size = m_sub.size() - 2;
    if (size == 0)
        return;
    switch (command) {
    case 100 + kSetBaudRate:
        // A shorter answer is ignored, which leaves the progress at Negotiating. The bytes are
        // widened to uint32_t first, since shifting a promoted int by 24 could reach its sign bit.
        if (size >= 4)
            m_rateAnswer = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                           (uint32_t{value[2]} << 8) | value[3];
        break;
    case 100 + kSetControl:
        m_controlAnswer = value[0];
        break;
    case 100 + kNotifyLineState:
        m_lineState = value[0];
        break;
    case 100 + kNotifyModemState:
        m_modemState = value[0];
        break;
    default:
        break; // other answers and notes carry nothing this side acts on
    }
}
