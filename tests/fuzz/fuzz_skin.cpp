// A skin bitmap read as the LED strip and as the skin picture, then a count
// drawn with it at skin values taken from the input, then the window outline
// of the result. Nothing read from a skin may crash the program.
//
// Input: Led_X (2 bytes), Led_Y (2 bytes), Center (1 byte), the count
// (3 bytes, signed), then the bytes of the bitmap.

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "skin/count_renderer.h"
#include "skin/picture_outline.h"
#include "skin/skin_package.h"

namespace {

int16_t Int16At(const uint8_t* data) { return static_cast<int16_t>(data[0] | (data[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace moltbell;
    if (size < 8) return 0;
    // The built-in artwork is drawn once; each input replaces what it provides.
    static const TSkinPackage builtIn;
    TSkinPackage skin = builtIn;
    skin.LedX = Int16At(data);
    skin.LedY = Int16At(data + 2);
    skin.CenterDigits = data[4] & 1;
    const int count = static_cast<int32_t>(static_cast<uint32_t>(data[5] | (data[6] << 8) | (data[7] << 16)) << 8) >> 8;

    QByteArray bytes(reinterpret_cast<const char*>(data + 8), static_cast<qsizetype>(size - 8));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImage bitmap;
    if (ReadSkinBitmap(device, bitmap)) {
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
