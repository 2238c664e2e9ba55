#pragma once

// Whole-file reads and crash-safe whole-file replacement for the small files
// the program keeps (its settings).

#include <filesystem>
#include <string>
#include <string_view>

namespace moltbell {

enum class FileAccess {
    Shared,   // a new file gets the usual permissions (0666 less the umask); a rewrite keeps the file's mode
    Private,  // owner read and write only (0600), on creation and on every rewrite
};

enum class ReadStatus { Ok, Missing, Failed };

// Reads every byte of the file into `bytes`. Missing means there is no file
// (or no folder) of that name; Failed means it is there but cannot be read.
ReadStatus ReadWholeFile(const std::filesystem::path& file, std::string& bytes);

// Writes the bytes to a new file in the same folder, flushes it to the disk
// and renames it over `file`, so that readers and a crash see either the old
// or the new content, never a part. A symbolic link is followed and its target
// replaced. False when any step is refused, or when the file is read-only for
// us; the old file is then untouched and no temporary file is left.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, FileAccess access);

}  // namespace moltbell
