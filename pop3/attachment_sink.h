#pragma once

// Where an attachment decoder puts its bytes: a temporary file, so that a
// large attachment is never grown in memory piece by piece, read back once
// when the decode is complete.

#include <optional>
#include <string>
#include <string_view>

#include "platform/temp_file.h"

namespace moltbell {

class AttachmentSink {
public:
    // Creates the temporary file; throws std::system_error when it cannot.
    AttachmentSink();

    void Append(std::string_view Bytes);
    // Everything appended so far.
    std::string ReadAll();
    // Closes and deletes the file; also done when the object goes.
    void Discard() noexcept;

private:
    void Flush();

    std::optional<TempFile> file_;
    std::string buffer_;
};

}  // namespace moltbell
