// Line output of the test RDP server: every event and reply is one whole line on standard
// output, written under one lock so that lines from channel threads never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo::rdpserver {

// Writes `line` followed by a line feed to standard output and flushes.
void EmitLine(std::string_view line);

// Lower-case hexadecimal digits of `size` bytes, no separators.
std::string HexEncode(const std::uint8_t* data, std::size_t size);
std::string HexEncode(std::string_view bytes);

// Parses an even number of hexadecimal digits (either case). False on anything else.
bool HexDecode(std::string_view hex, std::vector<std::uint8_t>& out);

// Sends WinPR's log output to standard error, keeping standard output for the protocol.
void RouteLibraryLogToStderr();

}  // namespace ravlo::rdpserver
