#pragma once

// Temporary files: they live in $TMPDIR (or /tmp when it is unset or empty),
// their names start with "kep", and each is needed for one retrieval or one
// decode only.

#include <string>
#include <utility>

namespace moltbell {

// The folder temporary files go to.
std::string TempFolder();

// The full name of a file in the temporary folder that does not exist when the
// name is given back. Another process could still take the name before it is
// used; where that matters, TempFile::Create opens the file in one step.
std::string MakeTempFileName();

// Deletes the named file when it goes out of scope, so that a failed
// operation never leaves its temporary file behind. Dismiss() keeps it.
class TempFileGuard {
public:
    TempFileGuard() = default;
    explicit TempFileGuard(std::string name) : name_(std::move(name)) {}
    ~TempFileGuard();
    TempFileGuard(TempFileGuard&& other) noexcept;
    TempFileGuard& operator=(TempFileGuard&& other) noexcept;
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    const std::string& Name() const { return name_; }
    void Dismiss() { name_.clear(); }

private:
    void Remove() noexcept;
    std::string name_;
};

// A new temporary file, open for reading and writing, that is closed and
// deleted when the object goes.
class TempFile {
public:
    // Creates the file exclusively (O_CREAT | O_EXCL, mode 0600) under a
    // fresh name, trying another name when one is taken. Throws
    // std::system_error when the temporary folder cannot hold it.
    static TempFile Create();
    // Like Create, but the name is deleted as soon as the file is open: the
    // file is used through its descriptor only, and nothing of it stays
    // behind however the process ends. Name() is then empty.
    static TempFile CreateUnlinked();

    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Name() const { return guard_.Name(); }
    // The open descriptor, or -1 after Close().
    int Descriptor() const { return fd_; }
    // Closes the descriptor; the file itself stays until the object goes.
    void Close() noexcept;

private:
    TempFile(std::string name, int fd) : guard_(std::move(name)), fd_(fd) {}
    TempFileGuard guard_;
    int fd_ = -1;
};

}  // namespace moltbell
