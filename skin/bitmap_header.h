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

}  // namespace moltbell
