#pragma once
// What a receiver set to another rate makes of the instrument's bytes: the line as it is when
// the host's rate differs from the instrument's.
//
// HeardAtRate(sent, sentRate, heardRate): `sent` leaves back to back at sentRate, 8N1 (a low
// start bit, eight data bits from the lowest, a high stop bit), the line high before and after.
// The receiver waits for a fall of the line, checks the start bit at its middle (no low there:
// a glitch, it waits for the next fall), samples each bit at its middle at heardRate, and gives
// the byte; a low stop bit is a framing error, given as NUL (as a serial driver does when it
// neither marks nor ignores errors). It then waits for the next fall after the stop bit.
//   equal rates                         the bytes unchanged
//   rates within a few percent          the bytes unchanged (a receiver's tolerance)
//   "\xff" at 9600 heard at 19200       "\xfe"
//   faster sender than receiver         fewer bytes than sent, most of them garbage
//
// MismatchedLine keeps the rehearsal of a wrong rate repeatable: what it gives never holds a
// ">", so a garbled line never offers the host a prompt.

#include <string>
#include <string_view>

std::string HeardAtRate(std::string_view sent, int sentRate, int heardRate);

std::string MismatchedLine(std::string_view sent, int sentRate, int heardRate);
