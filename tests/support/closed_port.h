#pragma once

#include <cstdint>

namespace moltbell::test {

// A loopback port that nobody listens on: bound, never listened, closed.
uint16_t ClosedPort();

}  // namespace moltbell::test
