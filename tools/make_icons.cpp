// Draws the program's icon into a hicolor icon theme folder at every size the
// package ships, with the program's own artwork (the green envelope of the
// tray). Run by the build.
//
//   make_icons <theme folder>     writes <theme folder>/<n>x<n>/apps/moltbell.png

#include <QImage>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "skin/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <theme folder>\n");
        return 1;
    }
    const std::filesystem::path theme = argv[1];
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = theme / name / "apps";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const QImage icon = moltbell::artwork::TrayEnvelope(moltbell::TrayState::Full, size);
        const std::filesystem::path file = folder / "moltbell.png";
        if (icon.width() != size || icon.height() != size ||
            !icon.save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
