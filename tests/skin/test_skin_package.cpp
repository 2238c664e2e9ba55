/*
 * Tests for loading a skin folder into TSkinPackage: the values of Skin.ini, the LED, Empty, Full,
 * Full2 and Error bitmaps, and the digit cell size taken from the LED strip. They also cover what
 * a role keeps when its bitmap is missing or refused, how LoadSkinBitmap checks bitmap bytes
 * before decoding them, and which picture PictureForCount picks. Helpers build BMP files byte by
 * byte (BmpHeader, Rle8Bmp, WhiteRows, RandomBitmap), so each test controls every header field and
 * the pixel stream exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "skin/bitmap_header.h"
#include "skin/count_renderer.h"
#include "support/qt_test_app.h"
#include "skin/skin_fixtures.h"
#include "skin/skin_package.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

using test::Plain;
using test::SaveBmp;
using test::TempDir;
using test::TestStrip;

// A skin folder with all five files; the pictures differ by size and colour.
void WriteSkin(const TempDir& dir, const std::string& name, int size, QRgb colour, const std::string& ini) {
    // With an empty ini string no Skin.ini is written, so the folder has bitmaps only.
    if (!ini.empty()) dir.write(name + "/Skin.ini", ini);
    // The strip's cells are size / 10 + 1 wide; for size 60 that is 7, so the strip is 70 x 12 and
    // the expected DigitWidth is 7.
    SaveBmp(TestStrip(size / 10 + 1, 12), dir / (name + "/Led.bmp"));
    // Empty, Full and Full2 are size, size + 1 and size + 2 wide, so a test can tell from its
    // width which file filled a role.
    SaveBmp(Plain(size, size / 2, colour), dir / (name + "/Empty.bmp"));
    SaveBmp(Plain(size + 1, size / 2, colour), dir / (name + "/Full.bmp"));
    SaveBmp(Plain(size + 2, size / 2, colour), dir / (name + "/Full2.bmp"));
}

TEST(SkinPackage, LoadsTheSkinFolder) {
    test::QtTestApp();
    TempDir dir;
    // Led_Y=0x10 must read as 16, so a hex prefix is accepted; " Someone " must come back without
    // its outer spaces.
    WriteSkin(dir, "Blue", 60, qRgb(0, 0, 200),
              "[Config]\r\nLed_X=12\r\nLed_Y=0x10\r\nCenter=1\r\n[About]\r\nskinname=Blue Sky\r\n"
              "author= Someone \r\nurl=http://example.invalid/\r\n");
    TSkinPackage skin;
    skin.Load(dir / "Blue");
    EXPECT_EQ(skin.LedX, 12);
    EXPECT_EQ(skin.LedY, 16);
    EXPECT_TRUE(skin.CenterDigits);
    EXPECT_EQ(skin.SkinAboutName, "Blue Sky");
    EXPECT_EQ(skin.SkinAboutAuthor, "Someone");
    EXPECT_EQ(skin.SkinAboutUrl, "http://example.invalid/");
    EXPECT_EQ(skin.ImaLED.size(), QSize(70, 12));
    EXPECT_EQ(skin.DigitWidth, 7);
    EXPECT_EQ(skin.DigitHeight, 12);
    EXPECT_EQ(skin.ImaEmpty.size(), QSize(60, 30));
    EXPECT_EQ(skin.ImaFull.size(), QSize(61, 30));
    EXPECT_EQ(skin.ImaFull2.size(), QSize(62, 30));
    // qRgb(0, 0, 200) keeps 200, which is 0xC8, in the lowest byte, so the masked pixel reads
    // 0x0000C8.
    EXPECT_EQ(skin.ImaFull.pixel(5, 5) & 0xFFFFFF, 0x0000C8u);
}

// A skin made on Windows, whose file names are spelt in other cases than
// the program's, loads whole; where two names differ only in case, the exact
// one wins, else the first in byte order.
TEST(SkinPackage, FileNamesMatchWithoutRegardToCase) {
    test::QtTestApp();
    TempDir dir;
    // Every name here differs from the program's spelling only in case, so each file must still be
    // found.
    dir.write("Win/SKIN.INI", "[Config]\r\nLed_X=7\r\nLed_Y=9\r\n[About]\r\nskinname=Upper\r\n");
    SaveBmp(TestStrip(4, 11), dir / "Win/LED.BMP");
    SaveBmp(Plain(30, 20, qRgb(10, 0, 0)), dir / "Win/empty.bmp");
    SaveBmp(Plain(31, 20, qRgb(20, 0, 0)), dir / "Win/FULL.bmp");
    SaveBmp(Plain(32, 20, qRgb(30, 0, 0)), dir / "Win/full2.BMP");
    SaveBmp(Plain(33, 20, qRgb(40, 0, 0)), dir / "Win/ERROR.BMP");
    TSkinPackage skin;
    skin.Load(dir / "Win");
    EXPECT_EQ(skin.LedX, 7);
    EXPECT_EQ(skin.LedY, 9);
    EXPECT_EQ(skin.SkinAboutName, "Upper");
    EXPECT_EQ(skin.ImaLED.size(), QSize(40, 11));
    EXPECT_EQ(skin.DigitWidth, 4);
    EXPECT_EQ(skin.ImaEmpty.size(), QSize(30, 20));
    EXPECT_EQ(skin.ImaFull.size(), QSize(31, 20));
    EXPECT_EQ(skin.ImaFull2.size(), QSize(32, 20));
    EXPECT_EQ(skin.ImaError.size(), QSize(33, 20));
    // Full2.bmp was written in qRgb(30, 0, 0); 30 is 0x1E in the red byte, giving 0x1E0000.
    EXPECT_EQ(skin.ImaFull2.pixel(1, 1) & 0xFFFFFF, 0x1E0000u);

    // Two spellings of one file: the exact name, else "EMPTY.BMP" before
    // "Empty.BMP" before "empty.bmp".
    dir.write("Both/skin.ini", "[Config]\nLed_X=1\n");
    // Both skin.ini and Skin.ini exist; the exact spelling Skin.ini must win, giving Led_X 2
    // rather than 1.
    dir.write("Both/Skin.ini", "[Config]\nLed_X=2\n");
    SaveBmp(Plain(50, 10, qRgb(1, 1, 1)), dir / "Both/empty.bmp");
    // No file is spelt exactly Empty.bmp, so the first name in byte order wins. Capitals sort
    // before lowercase, so EMPTY.BMP (51 wide) comes first.
    SaveBmp(Plain(51, 10, qRgb(1, 1, 1)), dir / "Both/EMPTY.BMP");
    SaveBmp(Plain(52, 10, qRgb(1, 1, 1)), dir / "Both/Empty.BMP");
    SaveBmp(Plain(53, 10, qRgb(1, 1, 1)), dir / "Both/full.bmp");
    // Full.bmp matches exactly and beats full.bmp, giving width 54.
    SaveBmp(Plain(54, 10, qRgb(1, 1, 1)), dir / "Both/Full.bmp");
    skin.Load(dir / "Both");
    EXPECT_EQ(skin.LedX, 2);
    EXPECT_EQ(skin.ImaEmpty.width(), 51);
    EXPECT_EQ(skin.ImaFull.width(), 54);
    // The same object held Win's 33 x 20 error picture, yet the role becomes null. Unlike the
    // other roles, the error picture is not carried over from an earlier skin.
    EXPECT_TRUE(skin.ImaError.isNull());  // Error.bmp belongs to its own skin
}

TEST(SkinPackage, CellGeometryFromTheStrip) {
    test::QtTestApp();
    struct Case {
        int width, height, digitWidth;
    } cases[] = {{100, 14, 10}, {105, 14, 10}, {9, 14, 0}, {1, 1, 0}};
    for (const Case& c : cases) {
        TempDir dir;
        SaveBmp(Plain(c.width, c.height, qRgb(1, 1, 1)), dir / "S/Led.bmp");
        TSkinPackage skin;
        skin.Load(dir / "S");
        EXPECT_EQ(skin.DigitWidth, c.digitWidth) << c.width;
        EXPECT_EQ(skin.DigitHeight, c.height) << c.width;
    }
}

// Second has only Skin.ini and Full.bmp, so every other role must keep First's picture.
TEST(SkinPackage, AMissingBitmapKeepsThePictureOfItsRole) {
    test::QtTestApp();
    TempDir dir;
    WriteSkin(dir, "First", 40, qRgb(200, 0, 0), "[Config]\nLed_X=3\n");
    dir.write("Second/Skin.ini", "[Config]\nLed_Y=4\n");
    SaveBmp(Plain(50, 25, qRgb(0, 200, 0)), dir / "Second/Full.bmp");

    TSkinPackage skin;
    skin.Load(dir / "First");
    const QImage led = skin.ImaLED, empty = skin.ImaEmpty, full2 = skin.ImaFull2;
    skin.Load(dir / "Second");
    EXPECT_EQ(skin.ImaLED, led);
    EXPECT_EQ(skin.ImaEmpty, empty);
    EXPECT_EQ(skin.ImaFull2, full2);
    EXPECT_EQ(skin.ImaFull.size(), QSize(50, 25));
    // First's strip is 50 wide (40 / 10 + 1 = 5 per cell), so 50 / 10 = 5.
    EXPECT_EQ(skin.DigitWidth, 5);  // still from the first skin's strip
    // The values of Skin.ini are all read anew, missing keys included.
    EXPECT_EQ(skin.LedX, 0);
    EXPECT_EQ(skin.LedY, 4);
}

// A fresh package already holds built-in pictures in every role, and loading a folder that does
// not exist keeps them.
TEST(SkinPackage, BeforeAnySkinTheRolesHoldTheBuiltInPictures) {
    test::QtTestApp();
    TSkinPackage skin;
    for (const QImage* role : {&skin.ImaLED, &skin.ImaEmpty, &skin.ImaFull, &skin.ImaFull2})
        EXPECT_FALSE(role->isNull());
    TempDir dir;
    skin.Load(dir / "NoSuchSkin");
    EXPECT_EQ(skin.DigitWidth, skin.ImaLED.width() / 10);
    EXPECT_GT(skin.DigitWidth, 0);
}

TEST(SkinPackage, SkinIniFaults) {
    test::QtTestApp();
    struct Case {
        const char* what;
        std::string ini;
        bool exists;
        int ledX, ledY;
        bool center;
        const char* name;
    } cases[] = {
        {"no Skin.ini", "", false, 0, 0, false, "none"},
        {"empty file", "", true, 0, 0, false, "none"},
        {"garbage bytes", std::string("\x01\xff\xfe[[[=\n\0\0=]]\n\x82\xa0", 16), true, 0, 0, false, "none"},
        {"values that are not numbers", "[Config]\nLed_X=ten\nLed_Y=1.5\nCenter=yes\n", true, 0, 0, false, "none"},
        {"names match without regard to case", "[config]\nLED_X=7\nled_y=-3\nCENTER=2\n[ABOUT]\nSkinName=X\n", true, 7, -3,
         true, "X"},
        {"keys of another section do not count", "[About]\nLed_X=9\n[Config]\nskinname=Y\n", true, 0, 0, false, "none"},
        {"an empty name stays empty", "[About]\nskinname=\n", true, 0, 0, false, ""},
        {"out-of-range numbers give the default", "[Config]\nLed_X=99999999999\nLed_Y=$7FFFFFFF\n", true, 0, INT32_MAX,
         false, "none"},
    };
    // Non-numeric values fall back to the default, and Center=2 counts as true. Section and key
    // names ignore case. 99999999999 exceeds int32 and gives 0, while $7FFFFFFF reads as hex
    // INT32_MAX.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directories(dir / "S");
        if (c.exists) dir.write("S/Skin.ini", c.ini);
        SkinIniValues values = ReadSkinIni(dir / "S");
        EXPECT_EQ(values.LedX, c.ledX);
        EXPECT_EQ(values.LedY, c.ledY);
        EXPECT_EQ(values.CenterDigits, c.center);
        EXPECT_EQ(values.SkinAboutName, c.name);
        EXPECT_EQ(values.SkinAboutUrl, "none");
    }
}

// Builds only the 54-byte file and info headers, with no pixel data. Compression at offset 30
// stays 0, meaning uncompressed.
std::string BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t dataSize) {
    std::string h(54, '\0');
    // Writes v little-endian, low byte first, as BMP fields are stored.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    h[26] = 1;
    h[28] = static_cast<char>(bits);
    put32(34, dataSize);
    return h;
}

TEST(SkinPackage, UnreadableBitmapsAreTreatedAsMissing) {
    test::QtTestApp();
    TempDir dir;
    SaveBmp(Plain(20, 10, qRgb(7, 7, 7)), dir / "good.bmp");
    const std::string good = test::readFile(dir / "good.bmp");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"garbage", "this is not a bitmap at all, just some text"},
        {"only the signature", "BM"},
        {"header cut short", good.substr(0, 30)},
        {"zero width", BmpHeader(0, 10, 24, 0)},
        {"zero height", BmpHeader(10, 0, 24, 0)},
        {"negative width", BmpHeader(-5, 10, 24, 0)},
        {"enormous size, no data", BmpHeader(100000, 100000, 24, 0)},
        {"enormous width", BmpHeader(INT32_MAX, 1, 32, 0)},
        {"impossible bit depth", BmpHeader(4, 4, 13, 64) + std::string(64, 'x')},
        {"a PNG named .bmp", "\x89PNG\r\n\x1a\n" + std::string(40, '\0')},
    };
    // Each refused file must leave the caller's 3 x 3 picture untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("S/Empty.bmp", c.bytes);
        QImage picture = Plain(3, 3, qRgb(1, 2, 3));
        EXPECT_FALSE(LoadSkinBitmap(dir / "S/Empty.bmp", picture));
        EXPECT_EQ(picture.size(), QSize(3, 3));
    }
    // A folder named like a bitmap is no bitmap either.
    std::filesystem::create_directories(dir / "S/Full.bmp");
    QImage picture;
    EXPECT_FALSE(LoadSkinBitmap(dir / "S/Full.bmp", picture));
    EXPECT_TRUE(picture.isNull());
}

// An 8-bit run-length encoded bitmap with a two-colour palette (0 black,
// 1 white) around the given stream.
std::string Rle8Bmp(int32_t width, int32_t height, const std::string& stream) {
    // The palette is two 4-byte entries: index 0 black, index 1 white.
    const uint32_t palette = 8;
    std::string h = BmpHeader(width, height, 8, static_cast<uint32_t>(stream.size()));
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The file size and pixel offset are rewritten to count the palette between the headers and
    // the stream.
    put32(2, 54 + palette + static_cast<uint32_t>(stream.size()));
    put32(10, 54 + palette);
    put32(30, 1);  // BI_RLE8
    put32(46, 2);  // colours used
    return h + std::string("\0\0\0\0\xff\xff\xff\0", palette) + stream;
}

// Every row: `width` white pixels in runs of at most 255, then end of line.
std::string WhiteRows(int32_t width, int32_t height) {
    std::string stream;
    for (int32_t y = 0; y < height; ++y) {
        // Each row is split into runs of at most 255 pixels; 300 pixels become a run of 255 and a
        // run of 45, each with colour index 1.
        for (int32_t left = width; left > 0; left -= 255) {
            stream += static_cast<char>(std::min<int32_t>(left, 255));
            stream += '\x01';
        }
        // The escape pair 0, 0 ends the row.
        stream += std::string("\0\0", 2);
    }
    return stream;
}

// The escape pair 0, 1 ends the whole picture.
const std::string kEndOfPicture("\0\1", 2);

TEST(SkinPackage, BitmapsAreCheckedBeforeTheyAreDecoded) {
    test::QtTestApp();
    TempDir dir;
    SaveBmp(TestStrip(10, 14), dir / "strip.bmp");
    const std::string strip = test::readFile(dir / "strip.bmp");
    SaveBmp(Plain(kMaxSkinPictureSide, 2, qRgb(9, 9, 9)), dir / "widest.bmp");
    SaveBmp(Plain(kMaxSkinPictureSide + 1, 2, qRgb(9, 9, 9)), dir / "too_wide.bmp");
    SaveBmp(Plain(2, kMaxSkinPictureSide + 1, qRgb(9, 9, 9)), dir / "too_high.bmp");
    // About 1 KB that would decode to 5000 x 5000 pixels.
    std::string huge = Rle8Bmp(5000, 5000, std::string(1000, '\0') + kEndOfPicture);
    struct Case {
        const char* what;
        std::string bytes;
        QSize size;  // empty: refused
    } cases[] = {
        {"a complete bitmap", strip, QSize(100, 14)},
        {"one byte short", strip.substr(0, strip.size() - 1), {}},
        {"half of it", strip.substr(0, strip.size() / 2), {}},
        {"the headers only", strip.substr(0, 60), {}},
        {"the largest picture", test::readFile(dir / "widest.bmp"), QSize(kMaxSkinPictureSide, 2)},
        {"too wide", test::readFile(dir / "too_wide.bmp"), {}},
        {"too high", test::readFile(dir / "too_high.bmp"), {}},
        {"1 KB of RLE declaring 5000 x 5000", huge, {}},
        {"RLE declaring 5000 rows top-down", Rle8Bmp(20, -5000, WhiteRows(20, 2) + kEndOfPicture), {}},
        {"complete RLE", Rle8Bmp(300, 3, WhiteRows(300, 3) + kEndOfPicture), QSize(300, 3)},
        {"RLE without its end mark", Rle8Bmp(300, 3, WhiteRows(300, 3)), {}},
        {"RLE cut inside literal pixels", Rle8Bmp(8, 1, std::string("\0\x08\1\1\1", 5)), {}},
    };
    // Every case is written to the same path, so each result comes from these bytes alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("S/Full.bmp", c.bytes);
        QImage picture = Plain(3, 3, qRgb(1, 2, 3));
        // Loading must succeed exactly when a size is expected. On refusal the 3 x 3 placeholder
        // stays.
        EXPECT_EQ(LoadSkinBitmap(dir / "S/Full.bmp", picture), !c.size.isEmpty());
        EXPECT_EQ(picture.size(), c.size.isEmpty() ? QSize(3, 3) : c.size);
        if (c.size == QSize(300, 3)) {
            // The last pixel of the last row must be white, showing the second run of every row
            // was decoded.
            EXPECT_EQ(picture.pixel(299, 2) & 0xFFFFFF, 0xFFFFFFu);
        }
    }
}

TEST(SkinPackage, ARefusedBitmapKeepsThePreviousPictureOfItsRole) {
    test::QtTestApp();
    TempDir dir;
    SaveBmp(Plain(40, 20, qRgb(200, 0, 0)), dir / "First/Full.bmp");
    SaveBmp(TestStrip(6, 10), dir / "First/Led.bmp");
    const std::string full = test::readFile(dir / "First/Full.bmp");
    // A Full.bmp 7 bytes short and an LED strip declaring 5000 x 5000 are both refused.
    dir.write("Second/Full.bmp", full.substr(0, full.size() - 7));
    dir.write("Second/Led.bmp", Rle8Bmp(5000, 5000, std::string(1000, '\0') + kEndOfPicture));

    // At start-up the role keeps the built-in artwork...
    TSkinPackage fresh;
    const QImage builtInFull = fresh.ImaFull, builtInLed = fresh.ImaLED;
    fresh.Load(dir / "Second");
    EXPECT_EQ(fresh.ImaFull, builtInFull);
    EXPECT_EQ(fresh.ImaLED, builtInLed);
    // With the LED strip refused, DigitWidth still follows the built-in strip.
    EXPECT_EQ(fresh.DigitWidth, builtInLed.width() / 10);

    // ...and later the picture of the skin before.
    TSkinPackage skin;
    skin.Load(dir / "First");
    const QImage first = skin.ImaFull;
    ASSERT_EQ(first.size(), QSize(40, 20));
    skin.Load(dir / "Second");
    EXPECT_EQ(skin.ImaFull, first);
    // First's strip was TestStrip(6, 10), 60 x 10, so DigitWidth stays 6.
    EXPECT_EQ(skin.ImaLED.size(), QSize(60, 10));
    EXPECT_EQ(skin.DigitWidth, 6);
}

TEST(SkinPackage, DamagedBitmapsNeverBreakLoadingOrRendering) {
    test::QtTestApp();
    TempDir dir;
    SaveBmp(TestStrip(10, 14), dir / "strip.bmp");
    const std::string strip = test::readFile(dir / "strip.bmp");
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = strip;
        // Mostly the header, where sizes and offsets live.
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i) {
            // Three draws in four hit the first 60 bytes, where the headers lie; the rest hit
            // anywhere.
            size_t at = random() % 4 ? random() % 60 : random() % bytes.size();
            bytes[at] = static_cast<char>(random());
        }
        // One round in four also truncates the file, possibly to zero bytes.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        dir.write("S/Led.bmp", bytes);
        dir.write("S/Full.bmp", bytes);
        TSkinPackage skin;
        skin.Load(dir / "S");
        // Whatever was loaded or kept, DigitWidth must match the LED strip and rendering must give
        // an image the size of Full.
        ASSERT_EQ(skin.DigitWidth, skin.ImaLED.width() / 10);
        TCountRenderer renderer(skin);
        const QImage& composed = renderer.Render(1234567890, skin.ImaFull);
        ASSERT_EQ(composed.size(), skin.ImaFull.size()) << "round " << round;
    }
}

// A 40-byte-header BMP of random pixels, written byte by byte.
QByteArray RandomBitmap(int width, int height, int bits, bool topDown, std::mt19937& random) {
    // Rows are padded to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32 * 4 =
    // 16 bytes.
    const int stride = (width * bits + 31) / 32 * 4;
    auto u16 = [](QByteArray& b, uint32_t v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    // The comma operator writes the low 16 bits, then the high 16 bits.
    auto u32 = [&](QByteArray& b, uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
    QByteArray b("BM");
    u32(b, uint32_t(54 + stride * height));
    u32(b, 0);
    u32(b, 54);
    u32(b, 40);
    u32(b, uint32_t(width));
    // A negative height marks rows stored top to bottom.
    u32(b, uint32_t(topDown ? -height : height));
    u16(b, 1);
    u16(b, uint32_t(bits));
    // Six zero fields: compression, image size, both resolutions, colours used and important
    // colours.
    for (int i = 0; i < 6; ++i) u32(b, 0);
    for (int i = 0; i < stride * height; ++i) b.append(char(random() & 0xFF));
    return b;
}

TEST(SkinPackage, TrueColourBitmapsDecodeAsQtsReaderDecodesThem) {
    test::QtTestApp();
    std::mt19937 random(7);
    // Widths 1, 2, 3 and 5 give different amounts of row padding at 24 bits.
    for (int bits : {24, 32})
        for (bool topDown : {false, true})
            for (int width : {1, 2, 3, 5, 108})
                for (int height : {1, 4}) {
                    const QByteArray bytes = RandomBitmap(width, height, bits, topDown, random);
                    TrueColourLayout layout;
                    // Each of these files must be recognised as a plain true-colour layout before
                    // it is decoded.
                    ASSERT_TRUE(PlainTrueColourLayout(std::string_view(bytes.constData(), size_t(bytes.size())), layout));
                    QImage ours;
                    ASSERT_TRUE(DecodeSkinBitmap(bytes, ours));
                    // Qt's own BMP reader, converted to RGB32, is the reference for every pixel.
                    const QImage qts = QImage::fromData(bytes, "BMP").convertToFormat(QImage::Format_RGB32);
                    ASSERT_FALSE(qts.isNull());
                    EXPECT_EQ(ours, qts) << bits << " bits, " << width << " x " << height << (topDown ? " top-down" : "");
                }
}

TEST(SkinPackage, PictureForTheCount) {
    test::QtTestApp();
    TSkinPackage skin;
    struct Case {
        int count, threshold;
        const QImage* picture;
    } cases[] = {
        {0, 30, &skin.ImaEmpty}, {1, 30, &skin.ImaFull},  {29, 30, &skin.ImaFull}, {30, 30, &skin.ImaFull2},
        {31, 30, &skin.ImaFull2}, {1, 0, &skin.ImaFull2}, {5, -4, &skin.ImaFull2}, {0, 0, &skin.ImaEmpty},
        {-1, 30, &skin.ImaFull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(&skin.PictureForCount(c.count, c.threshold), c.picture) << c.count << " / " << c.threshold;
}

}  // namespace
}  // namespace moltbell
