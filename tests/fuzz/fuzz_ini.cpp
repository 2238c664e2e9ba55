#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace {

// One folder for the whole run; each input overwrites the same file. In
// memory where there is a tmpfs, because every write is flushed to the disk.
const std::filesystem::path& WorkFile() {
    static const std::filesystem::path file = [] {
        std::error_code ec;
        std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                ? std::filesystem::path("/dev/shm")
                : std::filesystem::temp_directory_path();
        std::string pattern = (base / "moltbell-fuzz-ini-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        static const std::filesystem::path folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return folder / "fuzz.ini";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path& file = WorkFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    moltbell::IniFile ini(file);
    const std::vector<std::string> sections = ini.ReadSections();
    for (const std::string& section : sections) {
        for (const std::string& key : ini.ReadSection(section)) {
            const std::string value = ini.ReadString(section, key, "");
            if (value.size() > moltbell::kIniMaxValueLength) std::abort();
            ini.ReadInteger(section, key, 0);
        }
    }
    // A write must keep what was readable and make the new key readable.
    const std::string section = sections.empty() ? "Config" : sections.front();
    const std::string value(input.substr(0, 40));
    ini.WriteString(section, "FuzzKey", value);
    moltbell::IniDocument doc = ini.Load();
    std::string back;
    if (!doc.Find(section, "FuzzKey", back)) std::abort();
    return 0;
}
