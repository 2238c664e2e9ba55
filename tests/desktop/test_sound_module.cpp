// The sound module the program folder carries: it loads and makes a player.

#include <gtest/gtest.h>

#include <QLibrary>
#include <memory>

#include "desktop/notify_sound.h"

namespace moltbell {
namespace {

TEST(SoundModule, ProgramFolderCarriesALoadablePlayer) {
    QLibrary module(QStringLiteral(MOLTBELL_PROGRAM_DIR "/") + QString::fromLatin1(kSoundModuleName));
    ASSERT_TRUE(module.load()) << module.errorString().toStdString();
    auto create = reinterpret_cast<TCreateSound>(module.resolve(kCreateSoundSymbol));
    ASSERT_NE(create, nullptr);
    std::unique_ptr<TNotifySound> player(create());
    EXPECT_NE(player, nullptr);
}

}  // namespace
}  // namespace moltbell
