// The dialog's captions from the language file in use.

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "config/form2.h"
#include "settings/language_file.h"
#include "settings/program_folders.h"
#include "config/link_label.h"
#include "desktop/display_text.h"

namespace moltbell {

namespace {

// A caption is a tab's text for the pages, a group box's title, or the text of
// a label or button.
QString CaptionOf(const QTabWidget* pages, QObject* control) {
    if (auto* page = qobject_cast<QWidget*>(control); page && pages->indexOf(page) >= 0)
        return pages->tabText(pages->indexOf(page));
    if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    return {};
}

void SetCaption(QTabWidget* pages, QObject* control, const QString& caption) {
    if (auto* page = qobject_cast<QWidget*>(control); page && pages->indexOf(page) >= 0)
        pages->setTabText(pages->indexOf(page), caption);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(caption);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(caption);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(caption);
}

// The About page's texts, in the language file's section "TabF" after the
// page's tab; "%s" in the version line stands for the version number. The
// home page address stays as it is.
struct AboutCaption {
    const char* Key;
    const char* BuiltIn;
};
constexpr AboutCaption kAboutCaptions[] = {
    {"t02", "Version %s"},
    {"t03", "Copyright (C) 2026 the Moltbell developers"},
    {"t04", "A desktop mail watcher for POP3 mailboxes. Free software."},
};

void ApplyAboutCaptions(const std::filesystem::path& program, const std::string& language,
                        const std::array<QLabel*, 3>& labels) {
    std::vector<CaptionRequest> requests;
    for (const AboutCaption& caption : kAboutCaptions) requests.push_back({"TabF", caption.Key, caption.BuiltIn});
    std::vector<std::string> captions = ReadCaptions(program, language, requests);
    if (captions.size() != labels.size()) return;
    if (const size_t at = captions[0].find("%s"); at != std::string::npos)
        captions[0].replace(at, 2, MOLTBELL_VERSION);
    for (size_t i = 0; i < labels.size(); ++i) labels[i]->setText(ToDisplay(captions[i]));
}

}  // namespace

void TForm2::ApplyDialogLanguage() {
    const std::string language = host_.LanguageName();
    captionLanguage_ = language;
    const std::filesystem::path program = LanguageHome(host_.Folders(), language);
    const LanguageAbout about = ReadLanguageAbout(program, language);
    LabelLang->setText(ToDisplay(about.Language));
    LabelTrans->setText(ToDisplay(about.Translator));
    LabelTurl->SetLinkText(ToDisplay(about.Url));

    // Each key's default is the caption its control shows now.
    std::vector<QObject*> controls;
    std::vector<CaptionRequest> requests;
    for (const CaptionKey& key : DialogCaptionKeys()) {
        QObject* control = findChild<QObject*>(QString::fromLatin1(key.Control.data(), qsizetype(key.Control.size())));
        if (!control) continue;
        controls.push_back(control);
        requests.push_back({std::string(key.Section), std::string(key.Key), FromDisplay(CaptionOf(PageControl1, control))});
    }
    // The security choices, the same for every row.
    const size_t choices = requests.size();
    for (int item = 0; item < 3; ++item) {
        requests.push_back({"TabA", "t0" + std::to_string(7 + item), FromDisplay(ComboSecurity[0]->itemText(item))});
    }
    // The account test's captions, with their English defaults.
    const size_t testCaptions = requests.size();
    for (const TestCaptionKey& key : kTestCaptionKeys)
        requests.push_back({std::string(key.Section), std::string(key.Key), std::string(key.BuiltIn)});
    const std::vector<std::string> captions = ReadCaptions(program, language, requests);
    for (size_t i = choices; i < captions.size() && i < choices + 3; ++i) {
        for (QComboBox* combo : ComboSecurity) combo->setItemText(static_cast<int>(i - choices), ToDisplay(captions[i]));
    }
    ApplyTestCaptions({captions.begin() + static_cast<std::ptrdiff_t>(std::min(testCaptions, captions.size())), captions.end()});
    for (size_t i = 0; i < controls.size() && i < captions.size(); ++i)
        SetCaption(PageControl1, controls[i], ToDisplay(captions[i]));
    // The test-mode unit label always reads like the much-mail unit label.
    LabelMails2->setText(LabelMails->text());
    ApplyAboutCaptions(program, language, {LabelVer, LabelCR, LabelFW});
}

}  // namespace moltbell
