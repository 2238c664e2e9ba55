#pragma once

// Whole-file reads and crash-safe whole-file replacement for the small files
// the program keeps (its settings).

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_read.h"

namespace moltbell {

enum class FileAccess {
    Shared,   // a new file gets the usual permissions (0666 less the umask); a rewrite keeps the file's mode
    Private,  // owner read and write only (0600), on creation and on every rewrite
};

// Writes the bytes to a new file in the same folder, flushes it to the disk
// and renames it over `file`, so that readers and a crash see either the old
// or the new content, never a part. A symbolic link is followed and its target
// replaced. False when any step is refused, or when the file is read-only for
// us; the old file is then untouched and no temporary file is left.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, FileAccess access);

// Deletes what replacements of `file` that were cut short (the process
// killed between creating the new copy and the rename) left next to it:
// regular files of ours named as ReplaceFileAtomically names its copies.
// Only while nobody else may be replacing the file (the program holds its
// instance lock).
void RemoveStaleReplacements(const std::filesystem::path& file);

}  // namespace moltbell
