#pragma once

// Reading numbers out of server replies and telling addresses from host names.

#include <cstdint>
#include <string>
#include <string_view>

namespace moltbell {

// The N-th blank-separated word of a reply as an integer, or `Default`.
// N counts from 1; N = 0 acts like N = 1.
int32_t NthWordToInt(std::string_view Text, uint16_t N, int32_t Default);

// True for a dotted quad of numbers 0 to 255.
bool IsIPAddress(std::string_view Text);

}  // namespace moltbell
