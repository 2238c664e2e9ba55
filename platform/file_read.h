#pragma once

// Whole-file reads of the small files the program keeps or is given: its
// settings, language files, skins. Only a regular file is read: a device, a
// FIFO, a socket or a folder under the name (also behind a symbolic link)
// is refused without blocking, and so is a file larger than the limit, so
// that nothing placed under such a name can hang the program or exhaust its
// memory.

#include <cstddef>
#include <filesystem>
#include <string>

namespace moltbell {

// Settings and language files hold a few kilobytes; this is plenty.
inline constexpr size_t kMaxSmallFileBytes = size_t{1} << 20;

enum class ReadStatus {
    Ok,
    Missing,  // no file (or no folder) of that name
    Failed,   // a file is there but could not be read
    Refused,  // something is there that is not a regular file of at most the limit
};

// Reads every byte of the file into `bytes` (empty unless Ok).
ReadStatus ReadWholeFile(const std::filesystem::path& file, std::string& bytes,
                         size_t limit = kMaxSmallFileBytes);

// How a file that holds secrets stands towards other users.
enum class FilePrivacy {
    Private,  // only its owner may read or write it
    Narrowed, // it was open to others and ours: it is now 0600
    Exposed,  // it is open to others and belongs to another user (or could not be narrowed)
};

// ReadWholeFile for a file of secrets: a file we own that grants anything to
// group or others is narrowed to 0600 before a byte is read. `privacy` tells
// the caller whether the secrets in it may be used (anything but Exposed).
ReadStatus ReadSecretFile(const std::filesystem::path& file, std::string& bytes, FilePrivacy& privacy);

}  // namespace moltbell
