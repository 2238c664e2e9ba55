#pragma once

// The profile functions over one INI file on disk. Nothing is cached: every
// read opens, reads and closes the file, and every write rewrites it at once,
// atomically, so the next read anywhere sees it.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/ini_document.h"

namespace moltbell {

// A write the system refused: "Unable to write to <full path>".
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path file, FileAccess access = FileAccess::Shared);

    const std::filesystem::path& FileName() const { return file_; }

    // Reads never fail: a missing or unreadable file, section or key, or a
    // value not of the type, gives the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // key names

    // The whole file as it is now, for a reader that asks many keys at once.
    // Anything but a regular file of at most kMaxSmallFileBytes reads as an
    // empty file.
    IniDocument Load() const;
    // Load for a file that holds secrets (see ReadSecretFile): `privacy`
    // tells whether they may be used.
    IniDocument LoadSecrets(FilePrivacy& privacy) const;

    // Creates the file and the section as needed. Integers are written in
    // decimal, booleans as "1" and "0". Throws IniWriteError when the file
    // cannot be written, or when something that could not be read stands
    // under its name (a device, a FIFO, a file too large): that is then
    // unchanged.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::filesystem::path file_;
    FileAccess access_;
};

}  // namespace moltbell
