#pragma once

// The whole messages of tests/support/make_body_messages.py, written by
// Python's email package into a fresh folder when the object is made.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace moltbell::test {

class BodyMessages {
public:
    // Runs the generator; throws std::runtime_error when it fails.
    BodyMessages();

    // The raw message `name` (without ".eml"), CR LF line ends.
    std::string Read(const std::string& name) const;
    // A file the generator wrote beside the messages ("names_qp.expected").
    std::string ReadFile(const std::string& file) const;

private:
    TempDir dir_;
};

// Sets TMPDIR to a fresh folder for the object's life, so that a test can
// see every temporary file the code under test leaves behind.
class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    bool Empty() const { return std::filesystem::is_empty(dir_.path()); }

private:
    TempDir dir_;
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace moltbell::test
