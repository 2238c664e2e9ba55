#pragma once

// What a skin bitmap (Windows BMP) says about itself, checked before any
// pixel is decoded: a picture larger than a skin can need, or one whose
// pixel data is shorter than its header declares, is refused, so that a
// small file can neither make the program allocate hundreds of megabytes
// nor show rows that were never in the file.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moltbell {

// The largest skin picture, in pixels, across and down.
inline constexpr int32_t kMaxSkinPictureSide = 4096;

// The largest bitmap file: an uncompressed 32-bit picture of the largest
// size, with room for the headers and a palette.
inline constexpr size_t kMaxSkinBitmapBytes =
    size_t{kMaxSkinPictureSide} * kMaxSkinPictureSide * 4 + 64 * 1024;

// True when `bytes` is a BMP whose header declares a picture within
// kMaxSkinPictureSide on each side and whose pixel data is all in `bytes`:
// uncompressed rows complete, a run-length encoded stream complete up to
// its end-of-picture mark. Anything this does not know is refused.
bool SkinBitmapHeaderAcceptable(std::string_view bytes);

// Where the pixels of an uncompressed 24- or 32-bit bitmap lie (the kind
// nearly every skin is): decoded directly, without Qt's image readers and
// the plugins they load.
struct TrueColourLayout {
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t Bits = 0;       // 24 or 32
    bool TopDown = false;    // a negative height: the first row is the top one
    uint64_t DataStart = 0;  // rows of ((Width * Bits + 31) / 32) * 4 bytes
};

// True, with `layout`, for an acceptable (see above) uncompressed bitmap of
// 24 or 32 bits a pixel with a header of at least 40 bytes; false for
// every other kind, which the general reader then decodes.
bool PlainTrueColourLayout(std::string_view bytes, TrueColourLayout& layout);

}  // namespace moltbell
