#pragma once

#include <cstdint>

// The station's error numbers, one name each, as the trap routine and the
// fatal report show them. 0 is no error.
namespace xydist::errors {

// An invalid floating-point operation outside a division (the square root of
// a negative number, a NaN stored), or an argument outside the range an
// operation takes (a record length, a negative count, a text position
// before the first).
inline constexpr std::uint16_t invalidOperation = 5;
// A value stored beyond the range of its destination: a single past the
// largest single, a whole number past the signed 16-bit range.
inline constexpr std::uint16_t overflow = 6;
// Division by zero, 0 divided by 0 included.
inline constexpr std::uint16_t divisionByZero = 11;
// The storage for texts is exhausted.
inline constexpr std::uint16_t outOfTextSpace = 14;
// A joined text would be longer than 32767 characters.
inline constexpr std::uint16_t textTooLong = 15;
// Resuming when no trap routine runs.
inline constexpr std::uint16_t resumeWithoutTrap = 20;
// A device did not answer in time: a printer byte not taken, modem-status
// lines not up by the end of a link's open.
inline constexpr std::uint16_t deviceTimeout = 24;
// The printer is out of paper.
inline constexpr std::uint16_t outOfPaper = 27;
// A link's mode text names no mode, or a read names a link that is not open.
inline constexpr std::uint16_t badLinkMode = 54;
// An open of a link number or a port that already carries an open link.
inline constexpr std::uint16_t linkAlreadyOpen = 55;
// A device I/O error: the printer's, or a line error received by the
// serial link (break, framing, parity, overrun, hang-up).
inline constexpr std::uint16_t deviceIoError = 57;
// A link's settings text that is empty or does not parse.
inline constexpr std::uint16_t badSettings = 64;
// The serial port is absent.
inline constexpr std::uint16_t deviceUnavailable = 68;
// The serial receive buffer overflowed.
inline constexpr std::uint16_t receiveBufferOverflow = 69;

}  // namespace xydist::errors
