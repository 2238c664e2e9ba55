// "Start with the desktop" on the Option2 page: stored as "Autostart" and
// followed by the desktop's autostart entry.

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/autostart.h"
#include "form2_fixture.h"
#include "platform/ini_file.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace moltbell::test {
namespace {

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
    for (const Case& c : cases)
        EXPECT_NE(AutostartEntry(c.path).find(c.exec), std::string::npos) << c.path << "\n" << AutostartEntry(c.path);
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
