// A skin as the program meets it: its Skin.ini read for the LED position,
// a bitmap read as the LED strip and as the skin picture, then a count
// drawn with them, then the window outline of the result. Nothing read from
// a skin may crash the program or make it allocate without bound.
//
// Input: the count (3 bytes, signed), the length of the Skin.ini text
// (3 bytes), that text, then the bytes of the bitmap.

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skin/bitmap_header.h"
#include "skin/count_renderer.h"
#include "skin/picture_outline.h"
#include "skin/skin_package.h"

namespace {

uint32_t Uint24At(const uint8_t* data) { return data[0] | (data[1] << 8) | (data[2] << 16); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace moltbell;
    if (size < 6) return 0;
    const int count = static_cast<int32_t>(Uint24At(data) << 8) >> 8;
    size_t iniSize = Uint24At(data + 3);
    data += 6;
    size -= 6;
    if (iniSize > size) iniSize = size;

    // The built-in artwork is drawn once; each input replaces what it provides.
    static const TSkinPackage builtIn;
    TSkinPackage skin = builtIn;
    const SkinIniValues ini = ParseSkinIni(std::string_view(reinterpret_cast<const char*>(data), iniSize));
    skin.LedX = ini.LedX;
    skin.LedY = ini.LedY;
    skin.CenterDigits = ini.CenterDigits;

    QByteArray bytes(reinterpret_cast<const char*>(data + iniSize), static_cast<qsizetype>(size - iniSize));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImage bitmap;
    if (ReadSkinBitmap(device, bitmap)) {
        if (bitmap.width() > kMaxSkinPictureSide || bitmap.height() > kMaxSkinPictureSide) __builtin_trap();
        skin.ImaLED = bitmap;
        skin.ImaFull = bitmap;
    }
    skin.DigitWidth = skin.ImaLED.width() / 10;
    skin.DigitHeight = skin.ImaLED.height();

    TCountRenderer renderer(skin);
    const QImage& composed = renderer.Render(count, skin.ImaFull);
    QRegion outline = PictureOutline(composed, QPoint(0, 0));
    if (!outline.isEmpty() && !composed.rect().contains(outline.boundingRect())) __builtin_trap();
    return 0;
}
