#include "skin/app_images.h"

namespace moltbell {

QPixmap MenuImage(int index) {
    return QPixmap::fromImage(artwork::MenuImage(index, 16));
}

QIcon MenuIcon(int index) {
    QIcon icon;
    if (index < 0 || index >= artwork::kMenuImageCount) return icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(artwork::MenuImage(index, size)));
    return icon;
}

QIcon TrayEnvelope(TrayState state) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(artwork::TrayEnvelope(state, size)));
    return icon;
}

QIcon TrayEnvelopeWithWarning(TrayState state) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(QPixmap::fromImage(artwork::WithWarningMark(artwork::TrayEnvelope(state, size))));
    return icon;
}

TrayState TrayStateForCount(int count, int full2Threshold) {
    if (count == 0) return TrayState::Empty;
    return count < full2Threshold ? TrayState::Full : TrayState::Full2;
}

}  // namespace moltbell
