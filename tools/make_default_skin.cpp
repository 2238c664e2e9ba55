// Draws the Default skin into a folder: Skin.ini, Led.bmp, Empty.bmp,
// Full.bmp, Full2.bmp. Run by the build into the program folder.
//
//   make_default_skin <skin folder> [--preview <png file>]
//
// --preview also writes a sheet that shows the widget with a few counts, the
// menu images and the tray envelopes on a light and on a dark desktop, to look
// at the artwork while changing it.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "skin/artwork.h"
#include "skin/count_renderer.h"
#include "skin/skin_package.h"

namespace {

using namespace moltbell;

// The composed picture as the shaped window shows it: pixels of the top-left
// colour are holes.
QImage AsShown(const QImage& picture) {
    QImage shown = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = picture.pixel(0, 0) & 0xFFFFFF;
    for (int y = 0; y < shown.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
    return shown;
}

QImage Magnified(const QImage& image, int factor) {
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage PreviewSheet(const std::filesystem::path& skinFolder) {
    TSkinPackage skin;
    skin.Load(skinFolder);
    TCountRenderer renderer(skin);
    const int counts[] = {0, 7, 42, 123, 4096};
    const int threshold = 100;

    std::vector<QImage> widgets;
    for (int count : counts) widgets.push_back(AsShown(renderer.Render(count, skin.PictureForCount(count, threshold))));
    std::vector<QImage> icons;
    for (int i = 0; i < artwork::kMenuImageCount; ++i) icons.push_back(artwork::MenuImage(i, 16));
    for (TrayState s : {TrayState::Empty, TrayState::Full, TrayState::Full2}) icons.push_back(artwork::TrayEnvelope(s, 16));
    std::vector<QImage> bigIcons;
    for (TrayState s : {TrayState::Empty, TrayState::Full, TrayState::Full2}) bigIcons.push_back(artwork::TrayEnvelope(s, 24));

    const int zoom = 3;
    const int cellW = artwork::DefaultSkinLayout::kWidth * zoom + 20;
    const int rowH = artwork::DefaultSkinLayout::kHeight * zoom + 20;
    const int bandH = rowH + artwork::DefaultSkinLayout::kHeight + 20 + 100;
    QImage sheet(cellW * static_cast<int>(widgets.size()), 2 * bandH, QImage::Format_RGB32);
    QPainter p(&sheet);
    const QColor desktops[] = {QColor(0xee, 0xee, 0xe8), QColor(0x1e, 0x22, 0x28)};
    for (int band = 0; band < 2; ++band) {
        const int top = band * bandH;
        p.fillRect(0, top, sheet.width(), bandH, desktops[band]);
        for (size_t i = 0; i < widgets.size(); ++i) {
            p.drawImage(static_cast<int>(i) * cellW + 10, top + 10, Magnified(widgets[i], zoom));
            p.drawImage(static_cast<int>(i) * (artwork::DefaultSkinLayout::kWidth + 10) + 10, top + rowH, widgets[i]);
        }
        int x = 10;
        const int iconTop = top + rowH + artwork::DefaultSkinLayout::kHeight + 10;
        for (const QImage& icon : icons) {
            p.drawImage(x, iconTop, Magnified(icon, 4));
            p.drawImage(x + 70, iconTop + 24, icon);
            x += 100;
        }
        for (const QImage& icon : bigIcons) {
            p.drawImage(x, iconTop, Magnified(icon, 3));
            p.drawImage(x + 80, iconTop + 24, icon);
            x += 120;
        }
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--preview")) {
        std::fprintf(stderr, "usage: make_default_skin <skin folder> [--preview <png file>]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::string error;
    if (!artwork::WriteDefaultSkin(folder, error)) {
        std::fprintf(stderr, "make_default_skin: %s\n", error.c_str());
        return 1;
    }
    if (argc == 4 && !PreviewSheet(folder).save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "make_default_skin: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
