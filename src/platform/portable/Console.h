// Text input and output on the console: standard input, standard output and standard error.
//
// Only the main thread calls these. Output is buffered: Write and AppendLine add to the buffer,
// Flush passes the buffer on to standard output with as few system writes as it can, and
// WriteLine is AppendLine followed by Flush. AppendLine ends the text with the platform's line
// break. Every write failure raises EOutputError (and drops what was buffered, so that nothing is
// written twice); every read failure raises EInputError. End of input is no failure: ReadLine then
// returns the text read so far, empty at the end, and every later ReadLine returns an empty text at
// once.
#pragma once

#include <string>
#include <string_view>

#include "platform/system/ConsoleDevice.h"

namespace farm::platform {

// Makes device the one the console uses (nullptr: the system's again) and forgets what was
// buffered and whether input had ended. For tests.
void SetConsoleDevice(TConsoleDevice* device);

}  // namespace farm::platform

namespace farm::platform::textio {

void Write(std::string_view text);
void AppendLine(std::string_view text);
void WriteLine(std::string_view text);
void Flush();
// Flushes, then passes text on to standard output at once, without copying it into the buffer:
// for a caller that has already gathered a large block of whole lines.
void WriteThrough(std::string_view text);

// Reads up to the next line feed or the end of input. The line feed is not part of the result and
// carriage returns are dropped from it. Linear in the length of the line. The input is read as
// InputDecoder.h tells: a UTF-8 byte-order mark at its start is dropped, and UTF-16 input (with
// either mark, or little-endian without one) comes out as UTF-8.
std::string ReadLine();

// Writes one whole line to standard error at once; failures are ignored, since this is the last
// word of a program that is failing.
void ReportError(std::string_view text) noexcept;

}  // namespace farm::platform::textio
