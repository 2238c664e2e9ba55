#pragma once

// The notification sound behind a small seam, so that the watcher's rules
// for when to sound can be checked without an audio device.

#include <memory>
#include <string>

class QSoundEffect;

namespace moltbell {

class TNotifySound {
public:
    virtual ~TNotifySound() = default;
    // Starts playing the wave file and returns at once; a sound still playing
    // from an earlier call is replaced. The caller has checked that the file
    // exists.
    virtual void Play(const std::string& path) = 0;
};

// Qt Multimedia: a file that cannot be played as a wave gives the system's
// default sound (QApplication::beep) instead.
class TQtNotifySound : public TNotifySound {
public:
    TQtNotifySound();
    ~TQtNotifySound() override;
    void Play(const std::string& path) override;

private:
    // Made on the first sound: Qt Multimedia is slow to load and most runs
    // never sound.
    std::unique_ptr<QSoundEffect> effect_;
};

}  // namespace moltbell
