#include "desktop/notify_sound.h"

#include <QApplication>
#include <QFile>
#include <QLibrary>

namespace moltbell {

TQtNotifySound::TQtNotifySound(std::string moduleFolder) : moduleFolder_(std::move(moduleFolder)) {}

TQtNotifySound::~TQtNotifySound() = default;

void TQtNotifySound::Play(const std::string& path) {
    if (!loaded_) {
        loaded_ = true;
        // Stays loaded for the rest of the run: the player lives in it.
        QLibrary module(QFile::decodeName(QByteArray::fromStdString(moduleFolder_ + kSoundModuleName)));
        auto create = reinterpret_cast<TCreateSound>(module.resolve(kCreateSoundSymbol));
        if (create != nullptr) player_.reset(create());
    }
    if (player_)
        player_->Play(path);
    else
        QApplication::beep();
}

}  // namespace moltbell
