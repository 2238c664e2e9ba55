/*
 * Loads a skin folder by reading layout and about values from Skin.ini and replacing the built-in
 * LED strip and mailbox pictures with any BMP files found there. ReadSkinIni turns the text of
 * Skin.ini into values through a small profile lookup. TSkinPackage::Load copies those values,
 * loads each bitmap, and then derives the digit cell size from the LED strip, so the strip must be
 * loaded before DigitHeight and DigitWidth are set. PictureForCount later picks one of the three
 * mailbox pictures by the message count.
 */
#include "app/skin_package.h"

#include <QImageReader>
#include <QString>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/artwork.h"
#include "mime/text_util.h"

namespace moltbell {

namespace {

// Skin.ini is a few lines; anything this large is not one.
constexpr std::uintmax_t kMaxSkinIniBytes = 1 << 20;
// A value longer than this is cut to this many bytes rather than rejected.
constexpr size_t kMaxValueLength = 2047;

// Looks up section/key the way the Windows profile functions do: names match
// without regard to case, the first match wins, values are trimmed and cut.
bool FindProfileValue(const std::string& text, std::string_view section, std::string_view key,
                      std::string& value) {
    // One pass over every line. A key before any section header never matches, and a later header
    // with the same name makes its lines count again.
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            size_t close = trimmed.find(']');
            // Without a closing bracket the rest of the line is taken as the section name. For
            // example, "[ Config ]" yields "Config".
            inSection = SameText(Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                                 section);
            continue;
        }
        size_t eq = trimmed.find('=');
        if (!inSection || eq == std::string::npos || !SameText(Trim(trimmed.substr(0, eq)), key)) continue;
        value = Trim(trimmed.substr(eq + 1));
        // Only a value quoted at both ends loses its quotes: "\"12\"" becomes "12", while "\"12"
        // stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
        return true;
    }
    return false;
}

std::string ReadText(const std::string& ini, std::string_view section, std::string_view key, const char* fallback) {
    std::string value;
    return FindProfileValue(ini, section, key, value) ? value : std::string(fallback);
}

int ReadInteger(const std::string& ini, std::string_view section, std::string_view key, int fallback) {
    std::string value;
    // The text found goes to StrToIntDef with the same fallback, so a missing key falls back to
    // the same value the caller passed.
    return FindProfileValue(ini, section, key, value) ? StrToIntDef(value, fallback) : fallback;
}

std::string ReadWholeFile(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A missing, unreadable or oversized Skin.ini becomes empty text, so every value read from it
    // takes its fallback.
    if (ec || size > kMaxSkinIniBytes) return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

bool LoadSkinBitmap(const std::filesystem::path& file, QImage& picture) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    // Forcing the BMP reader keeps other image parsers away from skin files.
    QImageReader reader(QString::fromStdString(file.string()), "BMP");
    reader.setDecideFormatFromContent(false);
    QImage loaded;
    if (!reader.read(&loaded) || loaded.isNull() || loaded.width() <= 0 || loaded.height() <= 0) return false;
    // Gives every skin picture one pixel format, whatever the BMP's bit depth. `picture` is left
    // untouched on any failure.
    QImage converted = loaded.convertToFormat(QImage::Format_RGB32);
    if (converted.isNull()) return false;
    picture = std::move(converted);
    return true;
}

SkinIniValues ReadSkinIni(const std::filesystem::path& skinFolder) {
    SkinIniValues values;
    std::string ini = ReadWholeFile(skinFolder / "Skin.ini");
    values.LedX = ReadInteger(ini, "Config", "Led_X", 0);
    values.LedY = ReadInteger(ini, "Config", "Led_Y", 0);
    values.CenterDigits = ReadInteger(ini, "Config", "Center", 0) != 0;
    values.SkinAboutName = ReadText(ini, "About", "skinname", "none");
    values.SkinAboutAuthor = ReadText(ini, "About", "author", "none");
    values.SkinAboutUrl = ReadText(ini, "About", "url", "none");
    return values;
}

TSkinPackage::TSkinPackage()
    : ImaLED(artwork::LedStrip()),
      ImaEmpty(artwork::SkinPicture(artwork::SkinRole::Empty)),
      ImaFull(artwork::SkinPicture(artwork::SkinRole::Full)),
      ImaFull2(artwork::SkinPicture(artwork::SkinRole::Full2)) {}

void TSkinPackage::Load(const std::filesystem::path& skinFolder) {
    SkinIniValues ini = ReadSkinIni(skinFolder);
    LedX = ini.LedX;
    LedY = ini.LedY;
    CenterDigits = ini.CenterDigits;
    SkinAboutName = ini.SkinAboutName;
    SkinAboutAuthor = ini.SkinAboutAuthor;
    SkinAboutUrl = ini.SkinAboutUrl;

    // A bitmap that is missing or fails to load leaves the picture held before, which on the first
    // load is the built-in artwork from the constructor.
    LoadSkinBitmap(skinFolder / "Led.bmp", ImaLED);
    LoadSkinBitmap(skinFolder / "Empty.bmp", ImaEmpty);
    LoadSkinBitmap(skinFolder / "Full.bmp", ImaFull);
    LoadSkinBitmap(skinFolder / "Full2.bmp", ImaFull2);

    DigitHeight = ImaLED.height();
    // The strip is split into ten equal cells. For example, a 115-pixel-wide strip gives 11-pixel
    // digits and leaves the last five pixels unused.
    DigitWidth = ImaLED.width() / 10;
}

const QImage& TSkinPackage::PictureForCount(int count, int full2Threshold) const {
    // With a threshold of 5, counts 1 to 4 show Full and counts of 5 or more show Full2. A
    // negative count is below the threshold and shows Full.
    if (count == 0) return ImaEmpty;
    return count < full2Threshold ? ImaFull : ImaFull2;
}

}  // namespace moltbell
