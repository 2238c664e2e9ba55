#pragma once

// The program's own artwork, drawn with QPainter (QtGui only, no widgets, no
// fonts): the "Default" skin, the six menu images and the tray envelopes.
//
// The build runs tools/make_default_skin, which writes the Default skin folder
// from SkinPicture, LedStrip and SkinIni. The application draws the menu
// images and tray envelopes at run time (see app_images.h), and a role that no
// skin has provided yet holds the Default picture.
//
// Skin pictures have a fuchsia margin (the transparent colour, found in the
// top-left and bottom-left pixels) around an outline drawn without
// half-transparent edge pixels against it, so the shaped window has no pink
// fringe. The digits of the LED strip are smoothed against the dark display
// panel they are drawn on.

#include <QImage>
#include <filesystem>
#include <string>

namespace moltbell {

enum class TrayState { Empty, Full, Full2 };

namespace artwork {

enum class SkinRole { Empty, Full, Full2 };

// Geometry of the Default skin; Skin.ini states LedX, LedY and Center.
struct DefaultSkinLayout {
    static constexpr int kWidth = 108;
    static constexpr int kHeight = 68;
    static constexpr int kCellWidth = 12;
    static constexpr int kCellHeight = 18;
    static constexpr int kLedX = 48;
    static constexpr int kLedY = 42;
    static constexpr bool kCenter = true;
};

// The widget picture of a role, Format_RGB32.
QImage SkinPicture(SkinRole role);

// Ten seven-segment digits 0 to 9, one per cell, on fuchsia; Format_RGB32.
QImage LedStrip();

// The text of the Default skin's "Skin.ini".
std::string SkinIni();

// Writes Skin.ini, Led.bmp, Empty.bmp, Full.bmp and Full2.bmp into `folder`
// (created when missing). On failure gives false and a message.
bool WriteDefaultSkin(const std::filesystem::path& folder, std::string& error);

inline constexpr int kMenuImageCount = 6;

// Menu image `index` at size x size pixels, with real transparency:
// 0 an envelope under a red arrow, 1 a window, 2 a folder, 3 a check list,
// 4 a monitor with a green screen, 5 the same with a red screen.
// A null image for any other index.
QImage MenuImage(int index, int size = 16);

// The tray envelope: grey (no mail), green (mail), red (much mail).
QImage TrayEnvelope(TrayState state, int size = 16);

// The warning mark, a red disc with a white "!", `size` pixels across, with
// real transparency.
QImage WarningMark(int size);

// Where the mark goes on a widget picture: its bottom-right corner, one
// pixel in from the edges (the top-left pixel names the see-through colour
// and stays untouched). Empty for a picture too small to carry it.
QRect WarningMarkPlace(const QSize& picture);

// Draws the warning mark onto a widget picture (Format_RGB32) at
// WarningMarkPlace. Over the picture's see-through colour the mark's edge is
// either opaque or left out, never half-blended, so the shaped window gets
// no fringe; no mark pixel takes the see-through colour itself.
void DrawWarningMark(QImage& picture);

// A tray image with the warning mark over its bottom-right part.
QImage WithWarningMark(const QImage& trayImage);

}  // namespace artwork
}  // namespace moltbell
