/*
 * Checks a BMP's own headers before any pixel is decoded, refusing sizes beyond
 * kMaxSkinPictureSide and pixel data that the file does not hold. ReadHeader parses the 14-byte
 * file header and either the 12-byte core header or an info header of at least 40 bytes into
 * Header, working out where the pixel rows start. SkinBitmapHeaderAcceptable then checks that
 * uncompressed rows fit in the bytes, or walks a run-length stream to its end mark.
 * PlainTrueColourLayout runs both and reports the row layout only for uncompressed 24- or 32-bit
 * pictures.
 */
#include "skin/bitmap_header.h"

namespace moltbell {

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit sizes
constexpr uint32_t kInfoHeaderBytes = 40;

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// Little-endian read; the unsigned char cast stops a byte above 127 from sign-extending. The
// caller must have checked that both bytes exist.
uint32_t U16(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t U32(std::string_view b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

struct Header {
    int64_t width = 0;
    int64_t height = 0;  // rows, whichever way they run
    uint32_t bits = 0;
    uint32_t compression = kRgb;
    uint64_t dataStart = 0;
    uint32_t infoSize = 0;
    bool topDown = false;
};

bool ReadHeader(std::string_view b, Header& h) {
    // At least 18 bytes are needed to read the data offset (bytes 10 to 13) and the info header
    // size (bytes 14 to 17).
    if (b.size() < kFileHeaderBytes + 4 || b[0] != 'B' || b[1] != 'M') return false;
    const uint32_t offset = U32(b, 10);
    const uint32_t infoSize = U32(b, 14);
    h.infoSize = infoSize;
    // The whole info header must be present before any of its fields are read.
    if (b.size() < kFileHeaderBytes + uint64_t{infoSize}) return false;
    uint64_t paletteEntry = 4;
    uint64_t masks = 0;
    uint32_t colours = 0;
    if (infoSize == kCoreHeaderBytes) {
        h.width = U16(b, 18);
        h.height = U16(b, 20);
        h.bits = U16(b, 24);
        paletteEntry = 3;
    } else if (infoSize >= kInfoHeaderBytes) {
        h.width = static_cast<int32_t>(U32(b, 18));
        // A negative height marks top-down rows; its magnitude is the row count.
        const int64_t height = static_cast<int32_t>(U32(b, 22));
        h.height = height < 0 ? -height : height;
        h.topDown = height < 0;
        h.bits = U16(b, 28);
        h.compression = U32(b, 30);
        colours = U32(b, 46);
        // The colour masks follow a plain 40-byte header.
        if (infoSize == kInfoHeaderBytes && h.compression == kBitFields) masks = 12;
        if (infoSize == kInfoHeaderBytes && h.compression == kAlphaBitFields) masks = 16;
    } else {
        return false;
    }
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxSkinPictureSide || h.height > kMaxSkinPictureSide)
        return false;
    uint64_t palette = 0;
    // With no stated colour count, or one above 256, the palette is full-sized: for example, 8
    // bits gives 256 entries times 4 bytes, 1024 bytes. Core headers use 3-byte entries.
    if (h.bits <= 8) palette = paletteEntry * (colours != 0 && colours <= 256 ? colours : (1u << h.bits));
    const uint64_t afterPalette = kFileHeaderBytes + infoSize + masks + palette;
    // An offset of 0 means the rows follow the palette directly.
    h.dataStart = offset != 0 ? offset : afterPalette;
    // A start inside the headers is no layout a writer makes.
    return h.dataStart >= kFileHeaderBytes + infoSize;
}

// Walks the run-length stream without drawing it: true when it ends with
// the end-of-picture mark inside the file.
bool RunLengthComplete(std::string_view b, uint64_t at, bool fourBit) {
    // Each step reads a count and code pair. A pair that would pass the end stops the walk.
    while (at + 2 <= b.size()) {
        const unsigned count = static_cast<unsigned char>(b[at]);
        const unsigned code = static_cast<unsigned char>(b[at + 1]);
        at += 2;
        if (count != 0) continue;  // a run: count pixels of one value
        if (code == 0) continue;   // end of line
        if (code == 1) return true;
        if (code == 2) {  // move right and down
            // The two bytes after the code hold the right and down moves.
            at += 2;
            continue;
        }
        // Literal pixels, padded to a whole 16-bit word.
        uint64_t bytes = fourBit ? (code + 1) / 2 : code;
        // For example, 5 four-bit pixels take 3 bytes, which are padded to 4.
        at += bytes + (bytes & 1);
    }
    return false;
}

}  // namespace

bool SkinBitmapHeaderAcceptable(std::string_view bytes) {
    Header h;
    if (!ReadHeader(bytes, h)) return false;
    // A start beyond the file leaves no room for any pixel data.
    if (h.dataStart > bytes.size()) return false;
    switch (h.compression) {
    case kRgb:
    case kBitFields:
    case kAlphaBitFields: {
        if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return false;
        // Bit-field compression is only taken with 16 or 32 bits a pixel.
        if (h.compression != kRgb && h.bits != 16 && h.bits != 32) return false;
        // Rows are padded to 4 bytes: a width of 10 at 24 bits gives (240 + 31) / 32 * 4 = 32
        // bytes.
        const uint64_t stride = (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4;
        return h.dataStart + stride * static_cast<uint64_t>(h.height) <= bytes.size();
    }
    case kRle8:
        return h.bits == 8 && RunLengthComplete(bytes, h.dataStart, false);
    case kRle4:
        return h.bits == 4 && RunLengthComplete(bytes, h.dataStart, true);
    default:
        return false;
    }
}

bool PlainTrueColourLayout(std::string_view bytes, TrueColourLayout& layout) {
    Header h;
    if (!SkinBitmapHeaderAcceptable(bytes) || !ReadHeader(bytes, h)) return false;
    // Core headers, paletted pictures and bit-field pictures return false here so that the general
    // reader decodes them.
    if (h.compression != kRgb || h.infoSize < kInfoHeaderBytes || (h.bits != 24 && h.bits != 32)) return false;
    layout.Width = static_cast<int32_t>(h.width);
    layout.Height = static_cast<int32_t>(h.height);
    layout.Bits = h.bits;
    layout.TopDown = h.topDown;
    layout.DataStart = h.dataStart;
    return true;
}

}  // namespace moltbell
