// The skin and language pages: the lists of what is installed, and the
// details of the entry the user picks.

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "skin/skin_package.h"
#include "settings/catalogue.h"
#include "settings/program_folders.h"
#include "config/form2.h"
#include "settings/language_file.h"
#include "config/link_label.h"
#include "desktop/display_text.h"
#include "platform/ini_file.h"

namespace fs = std::filesystem;

namespace moltbell {

namespace {

void FillList(QListWidget* list, const std::vector<std::string>& names) {
    list->clear();
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(ToDisplay(name), list);
        // The entry's exact bytes: the name a choice stores must match the
        // folder or file even when it is not valid UTF-8.
        item->setData(Qt::UserRole, QByteArray(name.data(), qsizetype(name.size())));
    }
    list->setCurrentRow(-1);
    list->clearSelection();
}

// The selected entry's name, or nothing when no entry is selected.
std::optional<std::string> SelectedName(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    QByteArray bytes = selected.first()->data(Qt::UserRole).toByteArray();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

// The built-in captions are a language of their own: "English" is offered
// even without a file of that name, so a user can always switch back.
void TForm2::ListLanguages() {
    std::vector<std::string> names = ListAllLanguageNames(host_.Folders());
    if (std::find(names.begin(), names.end(), kBuiltInLanguage) == names.end()) {
        names.emplace_back(kBuiltInLanguage);
        SortCatalogue(names);
    }
    FillList(ListLanguage, names);
}

void TForm2::ListSkins() { FillList(ListSkin, ListAllSkinNames(host_.Folders())); }

void TForm2::ListSkinClick() {
    std::optional<std::string> name = SelectedName(ListSkin);
    if (!name) return;
    host_.SetSkinFolderName(*name);
    const ProgramFolders folders = host_.Folders();
    // The first data folder that has the skin; else where it would be.
    fs::path folder = folders.Data.empty() ? fs::path(host_.ProgramFolder()) / *name : folders.Data.front() / *name;
    for (const fs::path& data : folders.Data) {
        std::error_code ec;
        if (fs::is_directory(data / *name, ec)) {
            folder = data / *name;
            break;
        }
    }
    IniFile skin(SkinFilePath(folder, "Skin.ini"));
    LabelSkinName->setText(ToDisplay(skin.ReadString("About", "skinname", "none")));
    LabelSkinAuthor->setText(ToDisplay(skin.ReadString("About", "author", "none")));
    LabelAURL->SetLinkText(ToDisplay(skin.ReadString("About", "url", "")));
    // A missing or unreadable "Empty.bmp" leaves the preview as it was.
    QImage picture;
    if (LoadSkinBitmap(SkinFilePath(folder, "Empty.bmp"), picture)) SetSkinPreview(QPixmap::fromImage(picture));
}

void TForm2::ListLanguageClick() {
    std::optional<std::string> name = SelectedName(ListLanguage);
    if (!name) return;
    host_.SetLanguageName(*name);
    const fs::path home = LanguageHome(host_.Folders(), *name);
    LanguageAbout about = ReadLanguageAbout(home, *name);
    if (IsBuiltInLanguage(home, *name)) about.Language = kBuiltInLanguage;
    LabelLang->setText(ToDisplay(about.Language));
    LabelTrans->setText(ToDisplay(about.Translator));
    LabelTurl->SetLinkText(ToDisplay(about.Url));
}

// The preview shows the picture at its own size from the top-left corner,
// clipped to the frame; the colour of its bottom-left pixel is see-through.
void TForm2::SetSkinPreview(const QPixmap& picture) {
    if (picture.isNull()) {
        ImaSkin->setPixmap(QPixmap());
        return;
    }
    QPixmap shown = picture;
    const QImage image = picture.toImage();
    const QColor key = image.pixelColor(0, image.height() - 1);
    shown.setMask(picture.createMaskFromColor(key, Qt::MaskInColor));
    ImaSkin->setPixmap(shown);
}

}  // namespace moltbell
