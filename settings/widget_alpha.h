#pragma once

// Opacity percentages ("Alpha" in Moltbell.ini, the dialog's slider) and the
// widget's alpha value 0..255, where 255 means opaque and not layered.

#include <cstdint>

namespace moltbell {

inline constexpr int kOpaqueAlpha = 255;

// The slider's preview: percent x 255 / 100, truncated (20 -> 51, 100 -> 255).
int AlphaFromSliderPosition(int position);

// What the widget shows for a stored percentage: the same mapping, except
// that a value that would be nearly invisible (below 50) or out of range
// (above 255, or negative) shows the widget opaque.
int AlphaFromStoredPercent(int32_t percent);

}  // namespace moltbell
