#pragma once

// Parameter values in the extended form of RFC 2231: name*=charset'lang'%XX...
// and values split into numbered sections (name*0*=..., name*1=...).

#include <optional>
#include <string>
#include <string_view>

namespace moltbell {

// The value of the parameter `Name` (any case, without its "*") of an
// unfolded header line when the line gives it in the extended form: its
// sections joined in order and percent-decoded where marked, as bytes in
// the charset the value names. Nothing when the line has no such parameter.
std::optional<std::string> ExtendedParameter(std::string_view HeaderLine, std::string_view Name);

}  // namespace moltbell
