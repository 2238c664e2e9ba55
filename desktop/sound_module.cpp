// The sound module: wave files played with Qt Multimedia, loaded by the
// widget on its first sound (see notify_sound.h).

#include <QApplication>
#include <QFile>
#include <QSoundEffect>
#include <QUrl>

#include "desktop/notify_sound.h"

namespace moltbell {
namespace {

class TMultimediaSound : public TNotifySound {
public:
    TMultimediaSound() {
        // A file that exists but is no playable wave: the system's sound.
        QObject::connect(&effect_, &QSoundEffect::statusChanged, &effect_, [this] {
            if (effect_.status() == QSoundEffect::Error) QApplication::beep();
        });
    }

    void Play(const std::string& path) override {
        effect_.stop();
        QUrl source = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
        if (effect_.source() == source && effect_.status() == QSoundEffect::Error) {
            QApplication::beep();
            return;
        }
        effect_.setSource(source);
        // Plays as soon as loading finishes (at once when loaded already).
        effect_.play();
    }

private:
    QSoundEffect effect_;
};

}  // namespace
}  // namespace moltbell

extern "C" __attribute__((visibility("default"))) moltbell::TNotifySound* MoltbellCreateSound() {
    return new moltbell::TMultimediaSound();
}
