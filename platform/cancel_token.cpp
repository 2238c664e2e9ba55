#include "platform/cancel_token.h"

#include <sys/socket.h>

#include <algorithm>

namespace moltbell {

void CancelToken::Cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

void CancelToken::Register(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    // Cancel sets the flag before it takes the lock: either it finds this
    // descriptor in the list, or the flag is seen here.
    if (Cancelled()) ::shutdown(fd, SHUT_RDWR);
}

// A descriptor number is reused by the next open() or socket() of any
// thread as soon as it is closed. Were it closed first and unregistered
// after, a Cancel() in between would shut down whatever now holds that
// number (another worker's connection, a settings file being written).
// Unregistering under the same lock that Cancel() holds while it shuts
// descriptors, and only then closing, means Cancel() either finishes with
// the socket still open or never sees its number again.
void CancelToken::Unregister(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find(fds_.begin(), fds_.end(), fd);
    if (found != fds_.end()) fds_.erase(found);
}

}  // namespace moltbell
