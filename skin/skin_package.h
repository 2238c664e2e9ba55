#pragma once

// The skin package: a folder in the program folder holding "Skin.ini" and the
// bitmaps "Led.bmp", "Empty.bmp", "Full.bmp" and "Full2.bmp".
//
// How the main form uses it (TForm1 keeps one TSkinPackage as its skin state):
//
//   // LoadSkin: after LoadSettings has set SkinFolder
//   Skin.Load(SkinFolder);
//   SkinAboutName = Skin.SkinAboutName;  // ... Author, Url likewise
//
//   // RefreshMailState, step 4 (see count_renderer.h)
//   const QImage& picture = Skin.PictureForCount(c, Full2Threshold);
//
// Load replaces only what the folder provides: a bitmap that is missing (or
// cannot be read, or is refused) leaves the picture of that role as it was. Before any skin
// provided a role, the role holds the built-in Default artwork, so the widget
// never shows an empty or zero-sized window.
//
// LedX, LedY, CenterDigits, DigitWidth and DigitHeight are the watcher
// state's skin values; ImaLED, ImaEmpty, ImaFull and ImaFull2 are the hidden
// picture holders. Nothing here touches the screen.

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QRgb>
#include <filesystem>
#include <string>
#include <string_view>

namespace moltbell {

// Skins draw their LED strip on this colour; the renderer fills the unused
// part of the digit picture with it.
inline constexpr QRgb kLedBackground = qRgb(255, 0, 255);

// Reads a skin bitmap (Windows BMP) as Format_RGB32. Returns false and leaves
// `picture` untouched when the file is missing, not a regular file,
// unreadable, empty or not a BMP, when its picture is larger than
// kMaxSkinPictureSide on a side, or when its pixel data is shorter than its
// header declares.
bool LoadSkinBitmap(const std::filesystem::path& file, QImage& picture);
bool ReadSkinBitmap(QIODevice& device, QImage& picture);
bool DecodeSkinBitmap(const QByteArray& bytes, QImage& picture);

// The values of a skin's "Skin.ini"; a missing file or key gives the defaults.
struct SkinIniValues {
    int LedX = 0;
    int LedY = 0;
    bool CenterDigits = false;
    std::string SkinAboutName = "none";
    std::string SkinAboutAuthor = "none";
    std::string SkinAboutUrl = "none";
};
SkinIniValues ReadSkinIni(const std::filesystem::path& skinFolder);
// The same values from the text of a Skin.ini.
SkinIniValues ParseSkinIni(std::string_view text);

class TSkinPackage {
public:
    // Holders start with the built-in Default artwork; the geometry stays 0
    // until the first Load.
    TSkinPackage();

    // LoadSkin: reads "Skin.ini", then the bitmaps that exist, then
    // derives the digit cell from the LED strip (width div 10, full height).
    void Load(const std::filesystem::path& skinFolder);

    // The picture for a count: Empty for 0, Full below the threshold, Full2
    // at or above it (so a threshold of 0 or below gives Full2 for any count
    // that is not 0).
    const QImage& PictureForCount(int count, int full2Threshold) const;

    int LedX = 0;
    int LedY = 0;
    bool CenterDigits = false;
    int DigitWidth = 0;
    int DigitHeight = 0;
    std::string SkinAboutName = "none";
    std::string SkinAboutAuthor = "none";
    std::string SkinAboutUrl = "none";

    QImage ImaLED;
    QImage ImaEmpty;
    QImage ImaFull;
    QImage ImaFull2;
    // The skin's optional "Error.bmp", shown instead of the picture for the
    // count while an account fails; null when the skin in use has none
    // (then the program marks the count's picture itself).
    QImage ImaError;
};

}  // namespace moltbell
