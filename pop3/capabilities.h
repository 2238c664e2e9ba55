#pragma once

// The server's capabilities (RFC 2449): the reply to CAPA, one capability
// a line, each a name followed by its arguments.

#include <string>
#include <string_view>
#include <vector>

#include "mime/kep_msg.h"

namespace moltbell {

// The lines of a CAPA reply, without its status and terminator lines, as
// upper-case capability lines with their arguments ("STLS", "SASL PLAIN").
std::vector<std::string> ParseCapabilities(const TStringList& lines);

// True when `capabilities` lists `name` (the first word of a line; any case).
bool HasCapability(const std::vector<std::string>& capabilities, std::string_view name);

}  // namespace moltbell
