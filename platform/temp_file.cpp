#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace moltbell {

namespace {

constexpr int kAttempts = 100;

std::string FreshName() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string leaf = "kep";
    for (int i = 0; i < 8; ++i) leaf.push_back(kChars[pick(random)]);
    return (std::filesystem::path(TempFolder()) / leaf).string();
}

// Creates a fresh file exclusively; on success `fd` is open. Gives the last
// name tried and leaves errno set when every attempt failed.
std::string CreateExclusive(int& fd) {
    std::string name;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        name = FreshName();
        // O_EXCL also refuses a symbolic link planted under the name.
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    return name;
}

}  // namespace

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

std::string MakeTempFileName() {
    // Like the system's unique-name service: create the file so the name is
    // ours, then delete it. When the folder cannot hold files, the name is
    // given all the same; whoever creates the file then reports the error.
    int fd = -1;
    std::string name = CreateExclusive(fd);
    if (fd >= 0) {
        close(fd);
        unlink(name.c_str());
    }
    return name;
}

TempFileGuard::~TempFileGuard() { Remove(); }

TempFileGuard::TempFileGuard(TempFileGuard&& other) noexcept : name_(std::exchange(other.name_, {})) {}

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& other) noexcept {
    if (this != &other) {
        Remove();
        name_ = std::exchange(other.name_, {});
    }
    return *this;
}

void TempFileGuard::Remove() noexcept {
    if (!name_.empty()) unlink(name_.c_str());
    name_.clear();
}

TempFile TempFile::Create() {
    int fd = -1;
    std::string name = CreateExclusive(fd);
    if (fd < 0) {
        int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "Unable to create a temporary file in " + TempFolder());
    }
    return TempFile(std::move(name), fd);
}

TempFile TempFile::CreateUnlinked() {
    TempFile file = Create();
    ::unlink(file.Name().c_str());
    file.guard_.Dismiss();
    return file;
}

TempFile::~TempFile() { Close(); }

TempFile::TempFile(TempFile&& other) noexcept
    : guard_(std::move(other.guard_)), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Close();
        guard_ = std::move(other.guard_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TempFile::Close() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace moltbell
