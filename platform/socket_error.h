#pragma once

#include <stdexcept>

namespace moltbell {

// Every failure of the socket layer. what() is a short cause fit for a
// user's eyes: "Connection refused", "Timed out", "Connection closed"...
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace moltbell
