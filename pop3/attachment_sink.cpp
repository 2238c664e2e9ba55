/*
 * Collects decoded attachment bytes in a memory buffer and writes it to a temporary file once it
 * reaches 64 KiB. ReadAll writes out what remains, measures the file and reads all of it back into
 * one string. Write and read errors throw std::system_error naming the file.
 */
#include "pop3/attachment_sink.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace moltbell {

namespace {

constexpr size_t kFlushSize = 64 * 1024;

[[noreturn]] void ThrowFileError(const std::string& name) {
    throw std::system_error(errno, std::generic_category(), "Unable to use the temporary file " + name);
}

}  // namespace

AttachmentSink::AttachmentSink() : file_(TempFile::Create()) {}

void AttachmentSink::Append(std::string_view Bytes) {
    buffer_.append(Bytes);
    if (buffer_.size() >= kFlushSize) Flush();
}

void AttachmentSink::Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = write(file_->Descriptor(), buffer_.data() + done, buffer_.size() - done);
        // An interrupted call is retried. A return of 0 counts as failure, so the loop cannot spin
        // without progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ThrowFileError(file_->Name());
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
}

std::string AttachmentSink::ReadAll() {
    Flush();
    off_t size = lseek(file_->Descriptor(), 0, SEEK_END);
    // The size comes from seeking to the end; the offset is then rewound so the read starts at the
    // first byte.
    if (size < 0 || lseek(file_->Descriptor(), 0, SEEK_SET) < 0) ThrowFileError(file_->Name());
    std::string data(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = read(file_->Descriptor(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file before the measured size is reached is treated as an error.
        if (n <= 0) ThrowFileError(file_->Name());
        done += static_cast<size_t>(n);
    }
    return data;
}

void AttachmentSink::Discard() noexcept { file_.reset(); }

}  // namespace moltbell
