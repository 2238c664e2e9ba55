#pragma once

#include <string>
#include <string_view>

namespace moltbell::test {

// Bytes from hex pairs; "'text'" inserts text as it stands: H("'ab' 82 A0").
// Short on purpose: byte tables use it on every row.
std::string H(std::string_view text);

// Bytes as upper-case hex pairs separated by blanks, for readable failures.
std::string Hex(std::string_view bytes);

}  // namespace moltbell::test
