#pragma once

// What the configuration dialog uses of the rest of the program: the
// program-wide skin and language values, and three things of the main form.
// The main form provides it; the dialog never reaches into the form itself.

#include <QPixmap>
#include <QString>
#include <string>

#include "settings/program_folders.h"

namespace moltbell {

class TForm2Host {
public:
    virtual ~TForm2Host() = default;

    // The program folder, ending in a path separator.
    virtual std::string ProgramFolder() const = 0;
    // Where the settings, skins and languages are; by default all in the
    // program folder (portable).
    virtual ProgramFolders Folders() const { return ProgramFolders::PortableIn(ProgramFolder()); }

    // The skin and language in use; the catalogues change them at once.
    virtual std::string SkinFolderName() const = 0;
    virtual void SetSkinFolderName(const std::string& name) = 0;
    virtual std::string LanguageName() const = 0;
    virtual void SetLanguageName(const std::string& name) = 0;

    // The skin's own description as the skin loader read it.
    virtual std::string SkinAboutName() const = 0;
    virtual std::string SkinAboutAuthor() const = 0;
    virtual std::string SkinAboutUrl() const = 0;

    // The caption of the main form's "Config" menu item (the dialog's title).
    virtual QString ConfigCaption() const = 0;
    // The picture the widget shows for no mail.
    virtual QPixmap EmptyPicture() const = 0;
    // Alpha blending on or off, and the alpha value 0..255.
    virtual void SetWidgetAlpha(bool blend, int alpha) = 0;
};

}  // namespace moltbell
