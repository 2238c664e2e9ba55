#include "settings/widget_alpha.h"

namespace moltbell {

int AlphaFromSliderPosition(int position) { return position * kOpaqueAlpha / 100; }

int AlphaFromStoredPercent(int32_t percent) {
    // 64-bit product: a hand-edited percentage near the 32-bit limits must
    // not overflow into a plausible alpha value.
    int64_t alpha = static_cast<int64_t>(percent) * kOpaqueAlpha / 100;
    if (alpha < 50 || alpha > kOpaqueAlpha) return kOpaqueAlpha;
    return static_cast<int>(alpha);
}

}  // namespace moltbell
