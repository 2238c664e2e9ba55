#include "skin/skin_package.h"

#include <QFile>
#include <QImageReader>
#include <QString>
#include <system_error>
#include <utility>

#include "skin/artwork.h"
#include "platform/ini_file.h"

namespace moltbell {

bool ReadSkinBitmap(QIODevice& device, QImage& picture) {
    // Only the BMP reader: other image parsers never see skin files.
    QImageReader reader(&device, "BMP");
    reader.setDecideFormatFromContent(false);
    QImage loaded;
    if (!reader.read(&loaded) || loaded.isNull() || loaded.width() <= 0 || loaded.height() <= 0) return false;
    QImage converted = loaded.convertToFormat(QImage::Format_RGB32);
    if (converted.isNull()) return false;
    picture = std::move(converted);
    return true;
}

bool LoadSkinBitmap(const std::filesystem::path& file, QImage& picture) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    QFile device(QString::fromStdString(file.string()));
    return device.open(QIODevice::ReadOnly) && ReadSkinBitmap(device, picture);
}

SkinIniValues ReadSkinIni(const std::filesystem::path& skinFolder) {
    const IniDocument ini = IniFile(skinFolder / "Skin.ini").Load();
    SkinIniValues values;
    values.LedX = ini.ReadInteger("Config", "Led_X", 0);
    values.LedY = ini.ReadInteger("Config", "Led_Y", 0);
    values.CenterDigits = ini.ReadBool("Config", "Center", false);
    values.SkinAboutName = ini.ReadString("About", "skinname", "none");
    values.SkinAboutAuthor = ini.ReadString("About", "author", "none");
    values.SkinAboutUrl = ini.ReadString("About", "url", "none");
    return values;
}

TSkinPackage::TSkinPackage()
    : ImaLED(artwork::LedStrip()),
      ImaEmpty(artwork::SkinPicture(artwork::SkinRole::Empty)),
      ImaFull(artwork::SkinPicture(artwork::SkinRole::Full)),
      ImaFull2(artwork::SkinPicture(artwork::SkinRole::Full2)) {}

void TSkinPackage::Load(const std::filesystem::path& skinFolder) {
    SkinIniValues ini = ReadSkinIni(skinFolder);
    LedX = ini.LedX;
    LedY = ini.LedY;
    CenterDigits = ini.CenterDigits;
    SkinAboutName = ini.SkinAboutName;
    SkinAboutAuthor = ini.SkinAboutAuthor;
    SkinAboutUrl = ini.SkinAboutUrl;

    LoadSkinBitmap(skinFolder / "Led.bmp", ImaLED);
    LoadSkinBitmap(skinFolder / "Empty.bmp", ImaEmpty);
    LoadSkinBitmap(skinFolder / "Full.bmp", ImaFull);
    LoadSkinBitmap(skinFolder / "Full2.bmp", ImaFull2);
    // Unlike the other roles, a failure picture belongs to its skin alone:
    // a skin without one gets the drawn mark, not the previous skin's.
    ImaError = QImage();
    LoadSkinBitmap(skinFolder / "Error.bmp", ImaError);

    DigitHeight = ImaLED.height();
    DigitWidth = ImaLED.width() / 10;
}

const QImage& TSkinPackage::PictureForCount(int count, int full2Threshold) const {
    if (count == 0) return ImaEmpty;
    return count < full2Threshold ? ImaFull : ImaFull2;
}

}  // namespace moltbell
