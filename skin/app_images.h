#pragma once

// The images the main form shows besides the skin: the six 16 x 16 menu
// images of PopupMenu1 and the tray envelopes. They are drawn by the program
// (skin/artwork.h), the same code that draws the Default skin.
//
//   CheckMail1->setIcon(MenuIcon(0));                 // one line per item
//   CoolTrayIcon1->SetIcon(TrayEnvelope(TrayStateForCount(c, Full2Threshold)));
//
// Needs a QGuiApplication (pixmaps and icons).

#include <QIcon>
#include <QPixmap>

#include "skin/artwork.h"

namespace moltbell {

// Menu image 0 to 5 (Check Email, Run MailClient, App Folda, Config, account
// line, error line) as a 16 x 16 pixmap; a null pixmap for other indexes.
QPixmap MenuImage(int index);

// The same as an icon, also sharp on high-density screens.
QIcon MenuIcon(int index);

// The grey, green or red envelope, at the sizes trays ask for (16 to 48).
QIcon TrayEnvelope(TrayState state);

// The same envelope carrying the warning mark: an account failed.
QIcon TrayEnvelopeWithWarning(TrayState state);

// The envelope for a count: grey for 0, green below the threshold, red at or
// above it (the choice the skin pictures follow).
TrayState TrayStateForCount(int count, int full2Threshold);

}  // namespace moltbell
