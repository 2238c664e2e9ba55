#pragma once

// Count rendering: the widget picture for a count, composed from a skin
// picture and digits cut from the skin's LED strip.
//
// How the main form uses it (RefreshMailState, steps 4 and 5):
//
//   TCountRenderer Renderer{Skin};              // a member next to Skin
//   const QImage& composed = Renderer.Render(c, Skin.PictureForCount(c, Full2Threshold));
//   dxfShapedForm1->SetPicture(composed);       // see dxf_shaped_form.h
//   dxfShapedForm1->SetActive(true);
//   resize(composed.size());
//
// Render copies the skin picture into ImaBase; for a count other than 0 it
// fills ImaDraw (as large as the LED strip) with fuchsia, block-copies one
// digit cell per character of the count with DrawLedDigit, and draws ImaDraw
// onto ImaBase at (LedX - offset, LedY), leaving out every pixel of the colour
// of ImaDraw's bottom-left pixel and clipping at ImaBase's edges. The offset is
// ((n - 1) * DigitWidth) div 2 for n characters when the skin centres its
// digits, else 0. A character that is not a digit (the minus sign of a
// negative count) leaves its cell empty. Nothing is scaled, nothing is read
// from disk. All images are QImage::Format_RGB32.

#include <QImage>

#include "skin/skin_package.h"

namespace moltbell {

class TCountRenderer {
public:
    // The skin is read at every Render; it must outlive the renderer.
    explicit TCountRenderer(const TSkinPackage& skin) : skin_(skin) {}

    // Composes and returns ImaBase for the count on the given skin picture.
    const QImage& Render(int count, const QImage& picture);

    // Copies the LED cell of Digit (0 to 9) to (X, 0) in ImaDraw, as is, clipped
    // to both pictures. A digit outside 0 to 9 copies nothing.
    void DrawLedDigit(int X, int Digit);

    const QImage& ImaBase() const { return base_; }
    const QImage& ImaDraw() const { return draw_; }

private:
    void DrawDigitsTransparent(long long left, long long top);

    const TSkinPackage& skin_;
    QImage base_;
    QImage draw_;
};

}  // namespace moltbell
