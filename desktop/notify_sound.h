#pragma once

// The notification sound behind a small seam, so that the watcher's rules
// for when to sound can be checked without an audio device.

#include <memory>
#include <string>

namespace moltbell {

class TNotifySound {
public:
    virtual ~TNotifySound() = default;
    // Starts playing the wave file and returns at once; a sound still playing
    // from an earlier call is replaced. The caller has checked that the file
    // exists.
    virtual void Play(const std::string& path) = 0;
};

// The file name of the module in the program folder that plays wave files
// with Qt Multimedia (desktop/sound_module.cpp).
inline constexpr const char* kSoundModuleName = "moltbell-sound.so";
// The module's one entry point: a new player, owned by the caller.
using TCreateSound = TNotifySound* (*)();
inline constexpr const char* kCreateSoundSymbol = "MoltbellCreateSound";

// Qt Multimedia (QSoundEffect), loaded from the sound module on the first
// sound: its libraries (PulseAudio, codecs...) would double the widget's
// start-up time, and most runs never sound. A file that cannot be played,
// or a missing module, gives the system's default sound
// (QApplication::beep) instead.
class TQtNotifySound : public TNotifySound {
public:
    explicit TQtNotifySound(std::string moduleFolder);
    ~TQtNotifySound() override;
    void Play(const std::string& path) override;

private:
    std::string moduleFolder_;
    bool loaded_ = false;
    std::unique_ptr<TNotifySound> player_;
};

}  // namespace moltbell
