#pragma once

// A stand-in for the main form as the configuration dialog sees it: a real
// top-level widget whose opacity the dialog previews, the program-wide skin
// and language values, and a program folder in a fresh temporary folder.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "config/form2.h"
#include "config/form2_host.h"
#include "config/link_label.h"
#include "support/temp_dir.h"

namespace moltbell::test {

class DialogHost : public QWidget, public TForm2Host {
public:
    DialogHost();

    std::string ProgramFolder() const override { return programFolder; }
    std::string SkinFolderName() const override { return skinFolderName; }
    void SetSkinFolderName(const std::string& name) override { skinFolderName = name; }
    std::string LanguageName() const override { return languageName; }
    void SetLanguageName(const std::string& name) override { languageName = name; }
    std::string SkinAboutName() const override { return skinAboutName; }
    std::string SkinAboutAuthor() const override { return skinAboutAuthor; }
    std::string SkinAboutUrl() const override { return skinAboutUrl; }
    QString ConfigCaption() const override { return configCaption; }
    QPixmap EmptyPicture() const override { return emptyPicture; }
    void SetWidgetAlpha(bool blend, int value) override;

    TempDir folder;
    std::string programFolder;
    std::string skinFolderName = "Default";
    std::string languageName = "English";
    std::string skinAboutName = "Default skin";
    std::string skinAboutAuthor = "The Moltbell developers";
    std::string skinAboutUrl = "none";
    QString configCaption = QStringLiteral("Config");
    QPixmap emptyPicture;

    // The widget's alpha as last set, and every (blend, alpha) call in order.
    bool alphaBlend = false;
    int alpha = 255;
    std::vector<std::pair<bool, int>> alphaCalls;
};

// Opens a new dialog modally and runs `steps` once it shows. The steps end by
// closing it (OK, Cancel, the close box); a dialog still open afterwards is
// cancelled so that a failed step cannot hang the test. Returns the dialog's
// result; `closed` tells whether the steps themselves closed it.
int RunDialog(DialogHost& host, const std::function<void(TForm2&)>& steps, bool* closedBySteps = nullptr);

// Presses `button` and handles the message box it raises; gives the box's
// text, or an empty string when none appeared.
QString ClickExpectingMessage(QWidget* button);

// Finds a child of the dialog by its object name, failing the test when absent.
template <typename W>
W* Find(QWidget& dialog, const QString& name);

}  // namespace moltbell::test

#include "form2_fixture_impl.h"
