// "Start with the desktop" on the Option2 page: stored as "Autostart" and
// followed by the desktop's autostart entry.

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "desktop/autostart.h"
#include "form2_fixture.h"
#include "platform/ini_file.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace moltbell::test {
namespace {

// The program path a desktop reads back from the Exec line of an entry (the
// freedesktop.org desktop entry format): the escapes of a string value undone
// (a control character cannot stand as it is), then the quoting of the Exec
// key, then "%%". None when the line is not one well-formed argument.
std::optional<std::string> ExecArgument(const std::string& entry) {
    const std::string key = "\nExec=";
    const size_t begin = entry.find(key);
    if (begin == std::string::npos) return std::nullopt;
    const size_t from = begin + key.size();
    const std::string value = entry.substr(from, entry.find('\n', from) - from);
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        constexpr std::string_view from_escape = "sntr\\", to = " \n\t\r\\";
        const size_t which = from_escape.find(value[i]);
        if (which == std::string_view::npos) return std::nullopt;
        text += to[which];
    }
    std::string argument;
    if (!text.empty() && text.front() == '"') {
        if (text.size() < 2 || text.back() != '"') return std::nullopt;
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            char c = text[i];
            if (c == '"' || c == '`' || c == '$') return std::nullopt;  // these must be escaped
            if (c == '\\') {
                if (i + 2 == text.size()) return std::nullopt;
                c = text[++i];
                if (std::string_view("\"`$\\").find(c) == std::string_view::npos) return std::nullopt;
            }
            argument += c;
        }
    } else {
        if (text.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos) return std::nullopt;
        argument = text;
    }
    std::string path;
    for (size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '%' && (i + 1 == argument.size() || argument[++i] != '%')) return std::nullopt;
        path += argument[i];
    }
    return path;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

class AutostartTest : public ::testing::Test {
protected:
    bool Ok(bool autostart) {
        int result = RunDialog(host, [autostart](TForm2& d) {
            d.CheckAutostart->setChecked(autostart);
            d.ButtonOK->click();
        });
        return result == QDialog::Accepted;
    }
    bool Shown() {
        bool checked = false;
        RunDialog(host, [&checked](TForm2& d) {
            checked = d.CheckAutostart->isChecked();
            d.close();
        });
        return checked;
    }

    DialogHost host;
    TempDir config;
    ScopedEnv env{"XDG_CONFIG_HOME", config.path().c_str()};
    fs::path entry = config / "autostart" / "moltbell.desktop";
};

TEST_F(AutostartTest, TheBoxWritesAndRemovesTheEntryAndIsStored) {
    EXPECT_EQ(AutostartFilePath(), entry);
    EXPECT_FALSE(Shown());  // default 0

    ASSERT_TRUE(Ok(true));
    EXPECT_TRUE(IniFile(host.folder / "Moltbell.ini").ReadBool("Config", "Autostart", false));
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE(Shown());

    ASSERT_TRUE(Ok(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(IniFile(host.folder / "Moltbell.ini").ReadBool("Config", "Autostart", true));

    // Off and off again: an entry the user made by hand stays.
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nExec=moltbell --mine\n";
    ASSERT_TRUE(Ok(false));
    EXPECT_TRUE(fs::exists(entry));
}

TEST(AutostartEntry, ExecQuotesWhatTheDesktopWouldSplit) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/moltbell", "Exec=/usr/bin/moltbell\n"},
        {"/home/ann/my apps/moltbell", "Exec=\"/home/ann/my apps/moltbell\"\n"},
        {"/opt/$x/m`b\"", "Exec=\"/opt/\\\\$x/m\\\\`b\\\\\"\"\n"},
        {"/opt/100%/moltbell", "Exec=/opt/100%%/moltbell\n"},
    };
    for (const Case& c : cases) {
        const std::string entry = AutostartEntry(c.path);
        EXPECT_NE(entry.find(c.exec), std::string::npos) << c.path << "\n" << entry;
        EXPECT_EQ(ExecArgument(entry), std::optional<std::string>(c.path)) << entry;
    }
}

// Each character with a meaning in the Exec key or in a string value: a tab,
// a newline and a carriage return become the escapes of a string value; a
// backslash is escaped for the quotes and then for the string, four in all.
TEST(AutostartEntry, ExecEscapesWhatTheEntryWouldReadOtherwise) {
    struct Case {
        const char* path;
        const char* line;
    } cases[] = {
        {"/opt/a\tb/moltbell", R"(Exec="/opt/a\tb/moltbell")"},
        {"/opt/a\nb/moltbell", R"(Exec="/opt/a\nb/moltbell")"},
        {"/opt/a\rb/moltbell", R"(Exec=/opt/a\rb/moltbell)"},
        {"/opt/a\\b/moltbell", R"(Exec="/opt/a\\\\b/moltbell")"},
        {"/opt/say \"hi\"/moltbell", R"(Exec="/opt/say \\"hi\\"/moltbell")"},
        {"/opt/$HOME/moltbell", R"(Exec="/opt/\\$HOME/moltbell")"},
        {"/opt/50 %/moltbell", R"(Exec="/opt/50 %%/moltbell")"},
        {"/opt/it's/moltbell", R"(Exec="/opt/it's/moltbell")"},
        {"/opt/\t\\ \"$%`/moltbell", R"(Exec="/opt/\t\\\\ \\"\\$%%\\`/moltbell")"},
    };
    for (const Case& c : cases) {
        const std::string entry = AutostartEntry(c.path);
        EXPECT_NE(entry.find("\n" + std::string(c.line) + "\n"), std::string::npos) << entry;
        EXPECT_EQ(ExecArgument(entry), std::optional<std::string>(c.path)) << entry;
    }
}

// The desktop runs what the entry names at log-in: nobody but the user may
// change it, whatever the umask and whatever mode an entry had before.
TEST(AutostartEntry, TheEntryIsWritableByTheUserAloneWhateverTheUmask) {
    struct Case {
        const char* what;
        int before;  // the mode of an entry already there; -1: none
    } cases[] = {{"a new entry", -1}, {"an entry of mode 0666", 0666}, {"an entry of mode 0664", 0664}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir config;
        ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
        const fs::path entry = AutostartFilePath();
        if (c.before >= 0) {
            config.write("autostart/moltbell.desktop", "[Desktop Entry]\nExec=moltbell\n");
            ASSERT_EQ(::chmod(entry.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        {
            ScopedUmask noMask(0);
            ApplyAutostart(true, "/usr/bin/moltbell");
        }
        struct stat info {};
        ASSERT_EQ(::stat(entry.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (c.before < 0) {
            ASSERT_EQ(::stat(entry.parent_path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 022, 0u) << "the folder made for it";
        }
        EXPECT_EQ(readFile(entry), AutostartEntry("/usr/bin/moltbell"));
    }
}

TEST(AutostartEntry, AFolderThatCannotBeWrittenReportsTheFile) {
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    config.write("autostart", "a file where the folder should be");
    try {
        ApplyAutostart(true, "/usr/bin/moltbell");
        FAIL() << "no error";
    } catch (const IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + AutostartFilePath().string());
    }
}

}  // namespace
}  // namespace moltbell::test
