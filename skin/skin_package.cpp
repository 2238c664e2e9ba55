/*
 * Decodes skin bitmaps and reads a skin folder into TSkinPackage. Bytes from a file or a device go
 * through DecodeSkinBitmap, which checks the header before allocating anything. It then decodes
 * plain true-colour layouts directly and hands every other bitmap to Qt's BMP reader, and both
 * paths give Format_RGB32. TSkinPackage::Load copies the Skin.ini values, loads each role's bitmap
 * (a failed load leaves that role's picture as it was), and derives the digit cell last, so the
 * cell follows whichever LED strip is kept.
 */
#include "skin/skin_package.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>
#include <string_view>
#include <utility>

#include "platform/file_read.h"
#include "skin/artwork.h"
#include "skin/bitmap_header.h"
#include "platform/ini_file.h"
#include "settings/catalogue.h"

namespace moltbell {

namespace {

// An uncompressed 24- or 32-bit bitmap: blue, green, red (and a byte the
// picture does not use) a pixel, rows padded to four bytes.
QImage DecodeTrueColour(std::string_view bytes, const TrueColourLayout& layout) {
    QImage picture(layout.Width, layout.Height, QImage::Format_RGB32);
    // A null picture here means the allocation failed; the caller turns that into a refused
    // bitmap.
    if (picture.isNull()) return picture;
    const size_t step = layout.Bits / 8;
    // Each row's bytes are rounded up to a multiple of four: a 3-pixel row at 24 bits is (72 + 31)
    // / 32 * 4 = 12 bytes, 9 of pixels and 3 of padding.
    const size_t stride = (size_t(layout.Width) * layout.Bits + 31) / 32 * 4;
    for (int32_t y = 0; y < layout.Height; ++y) {
        // Rows are stored bottom-up unless the layout says top-down: with a height of 4, output
        // row 0 reads stored row 3.
        const int32_t row = layout.TopDown ? y : layout.Height - 1 - y;
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data() + layout.DataStart + size_t(row) * stride);
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Bytes are taken as blue, green, red; at 32 bits the step of 4 skips each pixel's fourth
        // byte.
        for (int32_t x = 0; x < layout.Width; ++x, in += step) out[x] = qRgb(in[2], in[1], in[0]);
    }
    return picture;
}

}  // namespace

bool DecodeSkinBitmap(const QByteArray& bytes, QImage& picture) {
    // The header first: nothing is allocated for a picture that is too
    // large or whose pixel data is not all there.
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (!SkinBitmapHeaderAcceptable(view)) return false;
    if (TrueColourLayout layout; PlainTrueColourLayout(view, layout)) {
        QImage decoded = DecodeTrueColour(view, layout);
        if (decoded.isNull()) return false;
        picture = std::move(decoded);
        return true;
    }
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly)) return false;
    // Only the BMP reader: other image parsers never see skin files.
    QImageReader reader(&device, "BMP");
    // Keeps the reader on the named BMP format instead of letting the bytes choose another.
    reader.setDecideFormatFromContent(false);
    QImage loaded;
    if (!reader.read(&loaded) || loaded.isNull() || loaded.width() <= 0 || loaded.height() <= 0) return false;
    // Both paths end in RGB32, which the outline code takes as it is without converting again.
    QImage converted = loaded.convertToFormat(QImage::Format_RGB32);
    if (converted.isNull()) return false;
    picture = std::move(converted);
    return true;
}

bool ReadSkinBitmap(QIODevice& device, QImage& picture) {
    // One byte past the limit is asked for, so input that is too large shows up in its size and is
    // refused rather than cut short and decoded.
    const QByteArray bytes = device.read(qint64(kMaxSkinBitmapBytes) + 1);
    if (bytes.size() > qsizetype(kMaxSkinBitmapBytes)) return false;
    return DecodeSkinBitmap(bytes, picture);
}

bool LoadSkinBitmap(const std::filesystem::path& file, QImage& picture) {
    std::string bytes;
    // Any status but Ok refuses the file and leaves `picture` unchanged.
    if (ReadWholeFile(file, bytes, kMaxSkinBitmapBytes) != ReadStatus::Ok) return false;
    return DecodeSkinBitmap(QByteArray(bytes.data(), qsizetype(bytes.size())), picture);
}

namespace {

SkinIniValues SkinIniFrom(const IniDocument& ini) {
    SkinIniValues values;
    // The defaults match those of SkinIniValues, so a missing key gives the same value as a
    // missing file.
    values.LedX = ini.ReadInteger("Config", "Led_X", 0);
    values.LedY = ini.ReadInteger("Config", "Led_Y", 0);
    values.CenterDigits = ini.ReadBool("Config", "Center", false);
    values.SkinAboutName = ini.ReadString("About", "skinname", "none");
    values.SkinAboutAuthor = ini.ReadString("About", "author", "none");
    values.SkinAboutUrl = ini.ReadString("About", "url", "none");
    return values;
}

}  // namespace

SkinIniValues ReadSkinIni(const std::filesystem::path& skinFolder) {
    return SkinIniFrom(IniFile(SkinFilePath(skinFolder, "Skin.ini")).Load());
}

SkinIniValues ParseSkinIni(std::string_view text) { return SkinIniFrom(IniDocument::Parse(text)); }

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

    LoadSkinBitmap(SkinFilePath(skinFolder, "Led.bmp"), ImaLED);
    LoadSkinBitmap(SkinFilePath(skinFolder, "Empty.bmp"), ImaEmpty);
    LoadSkinBitmap(SkinFilePath(skinFolder, "Full.bmp"), ImaFull);
    LoadSkinBitmap(SkinFilePath(skinFolder, "Full2.bmp"), ImaFull2);
    // Unlike the other roles, a failure picture belongs to its skin alone:
    // a skin without one gets the drawn mark, not the previous skin's.
    ImaError = QImage();
    LoadSkinBitmap(SkinFilePath(skinFolder, "Error.bmp"), ImaError);

    // Integer division: a 105-pixel strip gives 10-pixel cells, and its last 5 pixels are never
    // used.
    DigitHeight = ImaLED.height();
    DigitWidth = ImaLED.width() / 10;
}

const QImage& TSkinPackage::PictureForCount(int count, int full2Threshold) const {
    // Only 0 is Empty; a negative count falls to the threshold test, so -1 with a threshold of 5
    // gives Full.
    if (count == 0) return ImaEmpty;
    return count < full2Threshold ? ImaFull : ImaFull2;
}

}  // namespace moltbell
