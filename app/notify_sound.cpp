#include "app/notify_sound.h"

#include <QApplication>
#include <QSoundEffect>
#include <QUrl>

namespace moltbell {

TQtNotifySound::TQtNotifySound() = default;
TQtNotifySound::~TQtNotifySound() = default;

void TQtNotifySound::Play(const std::string& path) {
    if (!effect_) {
        effect_ = std::make_unique<QSoundEffect>();
        QObject::connect(effect_.get(), &QSoundEffect::statusChanged, effect_.get(), [effect = effect_.get()] {
            if (effect->status() == QSoundEffect::Error) QApplication::beep();
        });
    }
    effect_->stop();
    QUrl source = QUrl::fromLocalFile(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
    if (effect_->source() == source) {
        // Already loaded (or already known to fail): play or beep now.
        if (effect_->status() == QSoundEffect::Error)
            QApplication::beep();
        else
            effect_->play();
        return;
    }
    effect_->setSource(source);
    // Plays as soon as loading finishes; a load error beeps (above).
    effect_->play();
}

}  // namespace moltbell
