// The skin and language pages, and the captions from language files.

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/link_label.h"
#include "settings/language_file.h"
#include "form2_fixture.h"
#include "platform/ini_file.h"

namespace moltbell::test {
namespace {

// Collects the text of every row in list order, so a test can compare a whole list, duplicates
// included, against one QStringList.
QStringList Entries(const QListWidget* list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
}

// Clicks the centre of the first row whose text matches exactly, on the viewport as a mouse would,
// so the list's own click handling runs. A missing row fails the test, and ASSERT then returns
// from this void function at once.
void Click(QListWidget* list, const QString& text) {
    const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
    ASSERT_FALSE(items.isEmpty()) << text.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
}

// A skin picture: `colour` everywhere, its bottom-left pixel (the see-through
// colour) fuchsia.
void WriteBitmap(const std::filesystem::path& file, QColor colour, int width = 40, int height = 20) {
    // Format_RGB32 has no alpha channel, so any transparency later seen in the preview comes from
    // the dialog treating the bottom-left colour as see-through, not from the file.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // With the default 40x20 size this is pixel (0, 19), the one the preview test expects to have
    // alpha 0.
    image.setPixelColor(0, height - 1, QColor(255, 0, 255));
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

// Before each test this builds a skin folder tree and a language folder. The expected lists show
// that "[Language]" and ".git" are not offered as skins, and that language rows come from file
// base names, whatever the extension.
class CatalogueTest : public ::testing::Test {
protected:
    CatalogueTest() {
        for (const char* folder : {"Default", "Blue", "bare", "[Language]", ".git"})
            std::filesystem::create_directories(host.folder / folder);
        host.folder.write("Blue/Skin.ini", "[About]\nskinname=Blue Sky\nauthor=Kei\nurl=https://blue.example.org/\n");
        WriteBitmap(host.folder / "Blue/Empty.bmp", QColor(0, 0, 200));
        // Gives [About] language and translator, a caption for [Etc] e02, one for [TabB] t06 and
        // an empty value for [TabD] t02; later tests check each of these against a control.
        host.folder.write("[Language]/Japanese.ini",
                          "[About]\nlanguage=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\ntranslator=Kei\n"
                          "[Etc]\ne02=\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB\n"
                          "[TabB]\nt06=\xE9\x80\x9A\n[TabD]\nt02=\n");
        // Empty .bak and .txt files still become rows: a second "Japanese" and a "notes".
        host.folder.write("[Language]/Japanese.bak", "");
        host.folder.write("[Language]/notes.txt", "");
        // The 30x10 pixmap is the picture of the skin already in use, shown before any click; its
        // size tells it apart from Blue's 40x20 bitmap.
        host.emptyPicture = QPixmap(30, 10);
        host.emptyPicture.fill(Qt::green);
    }

    // RunDialog reads and writes languageName, skinFolderName and the folder here, so what one run
    // leaves behind is the starting state of the next run in the same test.
    DialogHost host;
};

// The built-in captions are offered as "English" beside the files, so a
// user who chose another language can come back; a click shows it as such.
TEST_F(CatalogueTest, TheBuiltInEnglishIsOfferedAndCanBeChosen) {
    // Starting from another language makes choosing English a real change.
    host.languageName = "Japanese";
    RunDialog(host, [&](TForm2& d) {
        // With no English.ini present, the single "English" row must be the built-in entry.
        EXPECT_EQ(Entries(d.ListLanguage).count("English"), 1);
        Click(d.ListLanguage, "English");
        EXPECT_EQ(host.languageName, "English");
        EXPECT_EQ(d.LabelLang->text(), "English");
        // The built-in entry has no translator site, so the label is not a link.
        EXPECT_FALSE(d.LabelTurl->IsLink());
    });
    // Once a file named English.ini exists, its row takes the built-in entry's place, and its
    // [About] language value becomes the label.
    host.folder.write("[Language]/English.ini", "[About]\nlanguage=British\n");
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(Entries(d.ListLanguage).count("English"), 1) << "the file's entry, not a second one";
        Click(d.ListLanguage, "English");
        EXPECT_EQ(d.LabelLang->text(), "British");
    });
}

TEST_F(CatalogueTest, ListsAreSortedAndNothingIsSelectedAtOpen) {
    RunDialog(host, [](TForm2& d) {
        // The order is case-insensitive: plain byte order would put "Blue" and "Default" before
        // "bare".
        EXPECT_EQ(Entries(d.ListSkin), (QStringList{"bare", "Blue", "Default"}));
        EXPECT_EQ(Entries(d.ListLanguage), (QStringList{"English", "Japanese", "Japanese", "notes"}));
        for (QListWidget* list : {d.ListSkin, d.ListLanguage}) {
            EXPECT_TRUE(list->selectedItems().isEmpty());
            // Giving focus must not select a row, which would otherwise change the skin or
            // language just by opening or tabbing into the page.
            list->setFocus();
            EXPECT_TRUE(list->selectedItems().isEmpty());
        }
    });
}

TEST_F(CatalogueTest, DetailsShowTheSkinInUseUntilAnotherIsClicked) {
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(d.LabelSkinName->text(), "Default skin");
        EXPECT_EQ(d.LabelSkinAuthor->text(), "The Moltbell developers");
        EXPECT_EQ(d.LabelAURL->text(), "none");
        // This is host.emptyPicture, 30x10, not a file from any folder.
        QImage preview = d.ImaSkin->pixmap().toImage();
        EXPECT_EQ(preview.size(), QSize(30, 10));

        // TabD is made current before the click, because Click aims at the row's on-screen
        // rectangle.
        d.PageControl1->setCurrentWidget(d.TabD);
        Click(d.ListSkin, "Blue");
        EXPECT_EQ(host.skinFolderName, "Blue");
        EXPECT_EQ(d.LabelSkinName->text(), "Blue Sky");
        EXPECT_EQ(d.LabelSkinAuthor->text(), "Kei");
        EXPECT_EQ(d.LabelAURL->text(), "https://blue.example.org/");
        // Converting to ARGB32 makes alpha readable. (5, 5) keeps Blue's colour, while the fuchsia
        // corner (0, 19) comes back fully transparent.
        preview = d.ImaSkin->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(preview.size(), QSize(40, 20));
        EXPECT_EQ(preview.pixelColor(5, 5), QColor(0, 0, 200));
        EXPECT_EQ(preview.pixelColor(0, 19).alpha(), 0) << "the bottom-left colour is see-through";

        // A folder without skin files: "none", "none", no site; the preview stays.
        Click(d.ListSkin, "bare");
        EXPECT_EQ(host.skinFolderName, "bare");
        // Name and author fall back to "none" but the site stays empty, and the preview keeps
        // Blue's 40x20 picture instead of being cleared.
        EXPECT_EQ(d.LabelSkinName->text(), "none");
        EXPECT_EQ(d.LabelSkinAuthor->text(), "none");
        EXPECT_EQ(d.LabelAURL->text(), "");
        EXPECT_EQ(d.ImaSkin->pixmap().size(), QSize(40, 20));
        d.ButtonOK->click();
    });
    // OK stores the last clicked folder under Config/Folda.
    EXPECT_EQ(IniFile(host.folder / "Moltbell.ini").ReadString("Config", "Folda", ""), "bare");
}

// A skin made on Windows spells its file names as it likes.
TEST_F(CatalogueTest, ASkinsFileNamesMatchInAnyCase) {
    std::filesystem::create_directories(host.folder / "Windows");
    // Upper-case SKIN.INI and a mixed-case empty.BMP must still be found; the 24x12 size and the
    // green pixel prove the preview came from this file.
    host.folder.write("Windows/SKIN.INI", "[About]\nskinname=Upper Case\nauthor=Win\n");
    WriteBitmap(host.folder / "Windows/empty.BMP", QColor(0, 150, 0), 24, 12);
    RunDialog(host, [&](TForm2& d) {
        d.PageControl1->setCurrentWidget(d.TabD);
        Click(d.ListSkin, "Windows");
        EXPECT_EQ(d.LabelSkinName->text(), "Upper Case");
        EXPECT_EQ(d.LabelSkinAuthor->text(), "Win");
        const QImage preview = d.ImaSkin->pixmap().toImage();
        EXPECT_EQ(preview.size(), QSize(24, 12));
        EXPECT_EQ(preview.pixelColor(5, 5), QColor(0, 150, 0));
    });
}

TEST_F(CatalogueTest, AClickedLanguageOutlivesCancelAndCaptionsTheNextDialog) {
    RunDialog(host, [&](TForm2& d) {
        // With no language file chosen, the labels read "none", "none" and an empty site.
        EXPECT_EQ(d.LabelLang->text(), "none");
        EXPECT_EQ(d.LabelTrans->text(), "none");
        EXPECT_EQ(d.LabelTurl->text(), "");
        // A file without an [About] section is still chosen; host.languageName follows each click
        // at once.
        Click(d.ListLanguage, "notes");
        EXPECT_EQ(host.languageName, "notes");
        Click(d.ListLanguage, "Japanese");
        EXPECT_EQ(host.languageName, "Japanese");
        EXPECT_EQ(d.LabelLang->text(), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));
        EXPECT_EQ(d.LabelTrans->text(), "Kei");
        // The open dialog keeps its captions.
        EXPECT_EQ(d.ButtonCancel->text(), "Cancel");
        d.ButtonCancel->click();
    });
    // Cancel writes no Moltbell.ini, yet host.languageName keeps "Japanese", so the next dialog is
    // captioned from that file.
    EXPECT_FALSE(std::filesystem::exists(host.folder / "Moltbell.ini"));
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(d.ButtonCancel->text(), QString::fromUtf8("\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB"));
        // The file has no key for the OK button, so it keeps its built-in caption.
        EXPECT_EQ(d.ButtonOK->text(), "OK");
        EXPECT_EQ(d.LabelLang->text(), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));
        // Both unit labels follow "Mails"; a key with an empty value empties its caption.
        EXPECT_EQ(d.LabelMails->text(), QString::fromUtf8("\xE9\x80\x9A"));
        EXPECT_EQ(d.LabelMails2->text(), d.LabelMails->text());
        EXPECT_EQ(d.gbSkin->title(), "");
        // The language in use is not preselected in the list.
        EXPECT_TRUE(d.ListLanguage->selectedItems().isEmpty());
        d.ButtonOK->click();
    });
    // Only OK writes the choice to the settings file.
    EXPECT_EQ(IniFile(host.folder / "Moltbell.ini").ReadString("Config", "Language", ""), "Japanese");
}

// A Skin.ini linked to /dev/zero once ended the program from this list.
TEST_F(CatalogueTest, SkinsAndLanguagesThatAreNoFilesShowNothingAndTheDialogRuns) {
    std::filesystem::create_directories(host.folder / "Zero");
    // A symlink to /dev/zero never ends when read, and a FIFO with no writer blocks when opened
    // for reading. The expectations require both to be treated as a missing file.
    std::filesystem::create_symlink("/dev/zero", host.folder / "Zero/Skin.ini");
    std::filesystem::create_symlink("/dev/zero", host.folder / "Zero/Empty.bmp");
    std::filesystem::create_directories(host.folder / "Pipe");
    ASSERT_EQ(::mkfifo((host.folder / "Pipe/Skin.ini").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((host.folder / "Pipe/Empty.bmp").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", host.folder / "[Language]/Zero.ini");
    ASSERT_EQ(::mkfifo((host.folder / "[Language]/Pipe.ini").c_str(), 0600), 0);
    RunDialog(host, [&](TForm2& d) {
        for (const char* skin : {"Zero", "Pipe"}) {
            SCOPED_TRACE(skin);
            // Clicking Blue first sets a 40x20 preview each round, so an unreadable skin shows up
            // as that preview staying in place.
            Click(d.ListSkin, "Blue");
            Click(d.ListSkin, skin);
            EXPECT_EQ(host.skinFolderName, skin);
            EXPECT_EQ(d.LabelSkinName->text(), "none");
            EXPECT_EQ(d.LabelAURL->text(), "");
            EXPECT_EQ(d.ImaSkin->pixmap().size(), QSize(40, 20)) << "Blue's preview stays";
        }
        for (const char* language : {"Zero", "Pipe"}) {
            SCOPED_TRACE(language);
            Click(d.ListLanguage, language);
            EXPECT_EQ(host.languageName, language);
            EXPECT_EQ(d.LabelLang->text(), "none");
        }
        // The dialog must still be open and responsive after every unreadable entry has been
        // clicked.
        EXPECT_TRUE(d.isVisible());
        d.ButtonOK->click();
    });
    // The FIFO folder was clicked last, so it is stored even though nothing in it could be read.
    EXPECT_EQ(IniFile(host.folder / "Moltbell.ini").ReadString("Config", "Folda", ""), "Pipe");
    // The next dialog takes its captions from the FIFO: the built-in ones.
    RunDialog(host, [&](TForm2& d) {
        EXPECT_EQ(d.ButtonCancel->text(), "Cancel");
        d.ButtonCancel->click();
    });
}

TEST_F(CatalogueTest, ShiftJisLanguageFilesFromWindowsShowCorrectly) {
    // "設定" and "キャンセル" in Shift_JIS.
    host.folder.write("[Language]/Old.ini", "[Etc]\r\ne02=\x83\x4C\x83\x83\x83\x93\x83\x5A\x83\x8B\r\n"
                                            "[About]\r\nlanguage=\x93\xFA\x96\x7B\x8C\xEA\r\n");
    host.languageName = "Old";
    RunDialog(host, [&](TForm2& d) {
        // The expected texts are UTF-8, so a match means the file's bytes were converted from
        // Shift_JIS rather than taken as UTF-8.
        EXPECT_EQ(d.ButtonCancel->text(), QString::fromUtf8("\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB"));
        EXPECT_EQ(d.LabelLang->text(), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));
    });
}

// Every caption key of the dialog and the menu is translated by the shipped
// Japanese file, and each names a control the dialog has.
TEST_F(CatalogueTest, TheShippedJapaneseFileCoversEveryCaption) {
    const std::filesystem::path shipped = std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini";
    IniFile file(shipped);
    for (auto keys : {DialogCaptionKeys(), MenuCaptionKeys()}) {
        for (const CaptionKey& key : keys) {
            // A default starting with \x01 cannot be a real caption, which separates a missing key
            // from an empty value.
            std::string value = file.ReadString(key.Section, key.Key, "\x01missing");
            EXPECT_NE(value, "\x01missing") << key.Section << " " << key.Key;
            EXPECT_FALSE(value.empty()) << key.Section << " " << key.Key;
        }
    }
    EXPECT_EQ(file.ReadString("About", "language", ""), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    // The error lines and the notifications are translated too.
    for (const char* english : {"Connection Error", "Login Error", "Timed out", "Connection closed",
                                "Connection refused", "Error"})
        EXPECT_NE(file.ReadString("Errors", english, ""), "") << english;
    for (const char* key : {"n01", "n02", "n03", "n04"}) EXPECT_NE(file.ReadString("Notify", key, ""), "") << key;
    RunDialog(host, [](TForm2& d) {
        for (const CaptionKey& key : DialogCaptionKeys())
            EXPECT_NE(d.findChild<QObject*>(QString::fromLatin1(key.Control.data(), qsizetype(key.Control.size()))),
                      nullptr)
                << key.Control;
    });
}

// The About page's texts follow the language in use: the shipped Japanese
// file translates all three, the version number stays in its place, and a
// file without the keys leaves the built-in English.
TEST_F(CatalogueTest, TheAboutPageFollowsTheLanguage) {
    const std::filesystem::path shipped = std::filesystem::path(MOLTBELL_SOURCE_DIR) / "languages" / "Japanese.ini";
    // The shipped file is copied into the test folder, which is where the dialog looks for
    // languages.
    host.folder.write("[Language]/Japanese.ini", readFile(shipped));
    host.folder.write("[Language]/Partial.ini", "[TabF]\nt03=(C) Someone\n");
    IniFile japanese(shipped);
    struct Row {
        const char* language;
        std::string version, copyright, description;
    };
    const Row rows[] = {
        {"English", "Version %s", "Copyright (C) 2026 the Moltbell developers",
         "A desktop mail watcher for POP3 mailboxes. Free software."},
        {"Japanese", japanese.ReadString("TabF", "t02", ""), japanese.ReadString("TabF", "t03", ""),
         japanese.ReadString("TabF", "t04", "")},
        {"Partial", "Version %s", "(C) Someone", "A desktop mail watcher for POP3 mailboxes. Free software."},
    };
    QString englishVersion;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        // Without "%s", find would return npos and replace would throw instead of comparing.
        ASSERT_NE(row.version.find("%s"), std::string::npos);
        ASSERT_FALSE(row.description.empty());
        host.languageName = row.language;
        RunDialog(host, [&](TForm2& d) {
            std::string expected = row.version;
            const QString shown = d.LabelVer->text();
            // Only the first row, English, fills englishVersion: the word after the last space.
            // Later rows reuse it, so a translated version line must still carry the same number.
            if (englishVersion.isEmpty()) englishVersion = shown.mid(shown.lastIndexOf(' ') + 1);
            // "Version %s" with a captured "1.2.3" becomes "Version 1.2.3".
            expected.replace(expected.find("%s"), 2, englishVersion.toStdString());
            EXPECT_EQ(shown.toStdString(), expected);
            EXPECT_EQ(d.LabelCR->text().toStdString(), row.copyright);
            EXPECT_EQ(d.LabelFW->text().toStdString(), row.description);
            d.ButtonCancel->click();
        });
    }
    // Three dot-separated numbers confirm that the captured word really was the version.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(englishVersion).hasMatch())
        << englishVersion.toStdString();
    EXPECT_NE(rows[1].description, rows[0].description) << "the shipped file translates the description";
}

}  // namespace
}  // namespace moltbell::test

int main(int argc, char** argv) {
    // QApplication must exist before any widget is built; InitGoogleTest then takes its own flags
    // out of argv.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
