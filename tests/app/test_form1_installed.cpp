// The main form of an installed program: "App Folda..." opens the user's
// own data folder (where skins and languages are dropped), made for the
// user when missing, never the executable's folder, which the user cannot
// change; the portable program opens its program folder.

#include <sys/stat.h>

#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

#include "form1_fixture.h"
#include "support/scoped_env.h"

namespace moltbell::test {
namespace {

namespace fs = std::filesystem;

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// The path the desktop was asked to open, as a folder path without a trailing separator.
fs::path OpenedFolder(const UrlRecorder& recorder) {
    return recorder.opened.size() == 1 ? fs::path(recorder.opened[0].toLocalFile().toStdString()).lexically_normal()
                                       : fs::path("(opened " + std::to_string(recorder.opened.size()) + " URLs)");
}

fs::path NoSlash(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

class InstalledForm1Test : public Form1Test {
protected:
    void SetUp() override { QDesktopServices::setUrlHandler("file", &recorder, "open"); }
    void TearDown() override { QDesktopServices::unsetUrlHandler("file"); }

    // The executable's folder of an installed program: read-only to the
    // user in real life, here simply without a "Default" skin.
    fs::path Bin() {
        fs::create_directories(dir / "usr/bin");
        return dir / "usr/bin";
    }

    UrlRecorder recorder;
    ScopedEnv home{"HOME", (dir / "home").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "usr/share").c_str()};
};

TEST_F(InstalledForm1Test, AppFoldaOpensTheUsersDataFolderMadeForTheUser) {
    struct Case {
        const char* what;
        const char* dataHome;  // XDG_DATA_HOME, relative to the test folder; nullptr: unset
        fs::path expected;
    } cases[] = {
        {"XDG_DATA_HOME unset", nullptr, dir / "home/.local/share/moltbell"},
        {"XDG_DATA_HOME set", "data", dir / "data/moltbell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dataHome = c.dataHome ? (dir / c.dataHome).string() : "";
        ScopedEnv data("XDG_DATA_HOME", c.dataHome ? dataHome.c_str() : nullptr);
        recorder.opened.clear();
        form = std::make_unique<TForm1>(ProgramFolders::InstalledFor(Bin()), std::make_unique<RecordingSound>(played));
        form->ReportError = [this](const std::string& message) { errors.push_back(message); };
        ASSERT_FALSE(form->Folders.Portable);
        ASSERT_TRUE(form->AppFolda1->isVisible() && form->AppFolda1->isEnabled());
        form->AppFolda1->trigger();
        EXPECT_EQ(OpenedFolder(recorder), NoSlash(c.expected));
        struct stat made {};
        ASSERT_EQ(::stat(c.expected.c_str(), &made), 0) << "the folder is made before it is opened";
        EXPECT_TRUE(S_ISDIR(made.st_mode));
        EXPECT_EQ(made.st_mode & 0077, 0u) << std::oct << made.st_mode;
        EXPECT_TRUE(errors.empty()) << errors.front();
        form.reset();
    }
}

TEST_F(InstalledForm1Test, PortableAppFoldaOpensTheProgramFolder) {
    Start();
    form->AppFolda1->trigger();
    EXPECT_EQ(OpenedFolder(recorder), NoSlash(dir.path()));
}

}  // namespace
}  // namespace moltbell::test

#include "test_form1_installed.moc"
