/*
 * Checks the default skin that the build produces. It runs the skin generator as a separate
 * process into temporary folders, loads the result through TSkinPackage, and checks its files,
 * Skin.ini values, picture sizes, transparent corners, outlines and digit strip. It also renders
 * counts with TCountRenderer over the build's skin folder to confirm the digits stay on the
 * display panel. It further checks the menu images, the tray envelope colours and
 * TrayStateForCount. Generate expects exit code 0 but still returns the folder, so later checks
 * report their own failures.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <set>

#include "skin/app_images.h"
#include "skin/artwork.h"
#include "skin/count_renderer.h"
#include "skin/dxf_shaped_form.h"
#include "skin/picture_outline.h"
#include "support/qt_test_app.h"
#include "skin/skin_package.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

constexpr QRgb kFuchsia = 0xFF00FF;

// Drops the alpha byte so colours compare as plain RGB values such as kFuchsia.
QRgb Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// The generator as the build runs it, into a fresh folder.
std::filesystem::path Generate(const test::TempDir& dir) {
    // A nested path that the generator has to create itself.
    const std::filesystem::path folder = dir / "program/Default";
    const int exitCode = QProcess::execute(QStringLiteral(MOLTBELL_SKIN_GENERATOR),
                                           {QString::fromStdString(folder.string())});
    EXPECT_EQ(exitCode, 0);
    return folder;
}

TEST(DefaultSkin, TheBuildLaysOutTheProgramFolder) {
    test::QtTestApp();
    // The folder laid out by the build, not by Generate; a regular file named moltbell must sit in
    // its parent.
    const std::filesystem::path folder = MOLTBELL_DEFAULT_SKIN_DIR;
    for (const char* name : {"Skin.ini", "Led.bmp", "Empty.bmp", "Full.bmp", "Full2.bmp"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.parent_path() / "moltbell"));
}

TEST(DefaultSkin, TheGeneratedFilesFormAUsableSkin) {
    test::QtTestApp();
    test::TempDir dir;
    const std::filesystem::path folder = Generate(dir);

    // Skin.ini is read on its own, so its values are checked apart from the pictures.
    SkinIniValues ini = ReadSkinIni(folder);
    EXPECT_EQ(ini.SkinAboutName, "Default");
    EXPECT_NE(ini.SkinAboutAuthor.find("Moltbell"), std::string::npos);
    EXPECT_TRUE(ini.CenterDigits);

    TSkinPackage skin;
    skin.Load(folder);
    // Every role came from the files, at the size of the artwork.
    const QSize size(artwork::DefaultSkinLayout::kWidth, artwork::DefaultSkinLayout::kHeight);
    for (const QImage* picture : {&skin.ImaEmpty, &skin.ImaFull, &skin.ImaFull2}) {
        EXPECT_EQ(picture->size(), size);
        // The transparent colour in the corners the widget and the skin preview read.
        EXPECT_EQ(Rgb(*picture, 0, 0), kFuchsia);
        EXPECT_EQ(Rgb(*picture, 0, size.height() - 1), kFuchsia);
        // One outline: every row is a single run, no stray holes inside.
        const QRegion outline = PictureOutline(*picture, QPoint(0, 0));
        for (int y = 0; y < size.height(); ++y) {
            const QRegion row = outline.intersected(QRect(0, y, size.width(), 1));
            EXPECT_LE(row.rectCount(), 1) << "row " << y;
        }
        EXPECT_GT(outline.boundingRect().width(), size.width() * 9 / 10);
    }
    // Each role must get its own picture, not a copy of another role's.
    EXPECT_NE(skin.ImaEmpty, skin.ImaFull);
    EXPECT_NE(skin.ImaFull, skin.ImaFull2);
}

TEST(DefaultSkin, TheDigitStripHoldsTenDistinctCells) {
    test::QtTestApp();
    test::TempDir dir;
    TSkinPackage skin;
    skin.Load(Generate(dir));
    // Exactly ten cells wide, with no extra columns beyond them.
    EXPECT_EQ(skin.ImaLED.width(), 10 * artwork::DefaultSkinLayout::kCellWidth);
    EXPECT_EQ(skin.DigitWidth, artwork::DefaultSkinLayout::kCellWidth);
    EXPECT_EQ(skin.DigitHeight, artwork::DefaultSkinLayout::kCellHeight);
    // The renderer's transparent colour is the bottom-left pixel of the first
    // cell drawn, whichever digit that is.
    std::set<std::vector<QRgb>> cells;
    for (int d = 0; d < 10; ++d) {
        EXPECT_EQ(Rgb(skin.ImaLED, d * skin.DigitWidth, skin.DigitHeight - 1), kFuchsia) << d;
        std::vector<QRgb> pixels;
        for (int y = 0; y < skin.DigitHeight; ++y)
            for (int x = 0; x < skin.DigitWidth; ++x) pixels.push_back(Rgb(skin.ImaLED, d * skin.DigitWidth + x, y));
        cells.insert(pixels);
    }
    // The set merges equal pixel lists, so ten entries means no two digits look alike.
    EXPECT_EQ(cells.size(), 10u);
}

TEST(DefaultSkin, CountsUpToFourDigitsStayOnTheDisplayPanel) {
    test::QtTestApp();
    TSkinPackage skin;
    skin.Load(MOLTBELL_DEFAULT_SKIN_DIR);
    TCountRenderer renderer(skin);
    // The panel is the dark area around the single-digit place.
    const QRect panel(27, 38, 55, 25);
    for (int count : {1, 8, 42, 888, 1234, 8888}) {
        const QImage& picture = skin.PictureForCount(count, 100);
        const QImage composed = renderer.Render(count, picture);
        int changed = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (Rgb(composed, x, y) != Rgb(picture, x, y)) {
                    ++changed;
                    // Every changed pixel must fall inside x 27 to 81 and y 38 to 62.
                    EXPECT_TRUE(panel.contains(x, y)) << count << " at " << x << ", " << y;
                }
        // More than ten changed pixels shows that digits were really drawn.
        EXPECT_GT(changed, 10) << count;
        // Digits never punch holes into the window.
        EXPECT_EQ(PictureOutline(composed, {}), PictureOutline(picture, {}));
    }
}

TEST(DefaultSkin, MenuImagesAndTrayEnvelopes) {
    test::QtTestApp();
    // Each menu image is 16 x 16 and has a non-null icon; indices 6 and -1 give null images.
    for (int i = 0; i < artwork::kMenuImageCount; ++i) {
        const QPixmap image = MenuImage(i);
        EXPECT_EQ(image.size(), QSize(16, 16)) << i;
        EXPECT_FALSE(MenuIcon(i).isNull()) << i;
    }
    EXPECT_TRUE(MenuImage(6).isNull());
    EXPECT_TRUE(MenuImage(-1).isNull());

    // Grey, green, red: judged by the average colour of the opaque pixels.
    auto average = [](const QImage& image) {
        long long r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QRgb p = image.pixel(x, y);
                // Only fully opaque pixels count, so partly transparent edge pixels do not pull
                // the average.
                if (qAlpha(p) < 255) continue;
                r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
            }
        return std::array<long long, 3>{r / n, g / n, b / n};
    };
    auto grey = average(artwork::TrayEnvelope(TrayState::Empty, 16));
    auto green = average(artwork::TrayEnvelope(TrayState::Full, 16));
    auto red = average(artwork::TrayEnvelope(TrayState::Full2, 16));
    // Grey means the two channel differences add up to less than 80; green must exceed red by more
    // than 40, and red must exceed green by more than 60.
    EXPECT_LT(std::abs(grey[0] - grey[1]) + std::abs(grey[1] - grey[2]), 80);
    EXPECT_GT(green[1], green[0] + 40);
    EXPECT_GT(red[0], red[1] + 60);
    // The QIcon form of each envelope must also give a 16 x 16 pixmap.
    for (TrayState state : {TrayState::Empty, TrayState::Full, TrayState::Full2}) {
        const QIcon icon = TrayEnvelope(state);
        EXPECT_FALSE(icon.isNull());
        EXPECT_EQ(icon.pixmap(16, 16).size(), QSize(16, 16));
    }
    // With a limit of 30, no mail is Empty, 29 is Full and reaching 30 is Full2; a limit of 0 with
    // one message also gives Full2.
    EXPECT_EQ(TrayStateForCount(0, 30), TrayState::Empty);
    EXPECT_EQ(TrayStateForCount(29, 30), TrayState::Full);
    EXPECT_EQ(TrayStateForCount(30, 30), TrayState::Full2);
    EXPECT_EQ(TrayStateForCount(1, 0), TrayState::Full2);
}

TEST(DefaultSkin, TheGeneratorReportsAFolderItCannotWrite) {
    test::QtTestApp();
    test::TempDir dir;
    // A plain file named blocked stands where the generator needs a folder for blocked/Default, so
    // the generator cannot create that folder and must exit non-zero.
    dir.write("blocked", "a file where the folder should be");
    const int exitCode =
        QProcess::execute(QStringLiteral(MOLTBELL_SKIN_GENERATOR), {QString::fromStdString((dir / "blocked/Default").string())});
    EXPECT_NE(exitCode, 0);
}

}  // namespace
}  // namespace moltbell
