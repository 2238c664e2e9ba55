/*
 * Binds the INI document code to one file path. Each read loads and parses the file afresh and
 * then asks the document. Each write reads the file, edits it with Set and replaces the whole file
 * through ReplaceFileAtomically with the stored access mode.
 */
#include "platform/ini_file.h"

namespace moltbell {

namespace fs = std::filesystem;

namespace {

// Falls back to the path as given when no absolute path can be formed, so the error message can
// still be built.
fs::path FullPath(const fs::path& file) {
    std::error_code ec;
    fs::path full = fs::absolute(file, ec);
    return ec ? file : full;
}

}  // namespace

IniWriteError::IniWriteError(const fs::path& file)
    : std::runtime_error("Unable to write to " + FullPath(file).string()), file_(FullPath(file)) {}

IniFile::IniFile(fs::path file, FileAccess access) : file_(std::move(file)), access_(access) {}

IniDocument IniFile::Load() const {
    std::string bytes;
    // Missing, Failed and Refused all read as an empty document, so every read then returns its
    // default.
    if (ReadWholeFile(file_, bytes) != ReadStatus::Ok) return IniDocument();
    return IniDocument::Parse(bytes);
}

IniDocument IniFile::LoadSecrets(FilePrivacy& privacy) const {
    std::string bytes;
    if (ReadSecretFile(file_, bytes, privacy) != ReadStatus::Ok) return IniDocument();
    return IniDocument::Parse(bytes);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    // Each call loads the file again; a caller asking for many keys should call Load once.
    return Load().ReadString(section, key, fallback);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
    return Load().ReadInteger(section, key, fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    return Load().ReadBool(section, key, fallback);
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    std::string value;
    return Load().Find(section, key, value);
}

std::vector<std::string> IniFile::ReadSections() const {
    return Load().SectionNames();
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    return Load().KeyNames(section);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string bytes;
    ReadStatus status = ReadWholeFile(file_, bytes);
    // A file that is there but cannot be read must not be replaced by one
    // holding only this key, nor a device or a FIFO by a settings file.
    if (status == ReadStatus::Failed || status == ReadStatus::Refused) throw IniWriteError(file_);
    // A Missing status arrives here with empty bytes, so the file is created from scratch.
    IniDocument doc = IniDocument::Parse(bytes);
    doc.Set(section, key, value);
    if (!ReplaceFileAtomically(file_, doc.Serialize(), access_)) throw IniWriteError(file_);
}

// std::to_string gives plain decimal, for example -5 as "-5", which ReadInteger reads back.
void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

}  // namespace moltbell
