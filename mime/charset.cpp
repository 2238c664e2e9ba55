#include "mime/charset.h"

#include <algorithm>
#include <cerrno>

#include "text/text_util.h"
#include "text/utf8.h"

namespace moltbell {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr size_t kMaxLabel = 40;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A label goes to iconv_open only when it looks like a charset name: no "/"
// (iconv reads "//" as options) and nothing else iconv could take as syntax.
bool IsPlainLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabel) return false;
    for (char c : label) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                  c == ':' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// The Windows code page a label stands for in real mail, or the label.
std::string WiderCodePage(const std::string& label) {
    static const struct {
        const char* label;
        const char* codePage;
    } kWider[] = {
        {"SHIFT_JIS", "CP932"},    {"SHIFT-JIS", "CP932"}, {"SJIS", "CP932"},         {"X-SJIS", "CP932"},
        {"MS_KANJI", "CP932"},     {"CSSHIFTJIS", "CP932"}, {"WINDOWS-31J", "CP932"}, {"ISO-8859-1", "WINDOWS-1252"},
        {"LATIN1", "WINDOWS-1252"}, {"ISO_8859-1", "WINDOWS-1252"}, {"GB2312", "GBK"}, {"EUC-CN", "GBK"},
        {"X-GBK", "GBK"},          {"CSGB2312", "GBK"},     {"EUC-KR", "CP949"},      {"KS_C_5601-1987", "CP949"},
        {"KSC5601", "CP949"},      {"CSEUCKR", "CP949"},
    };
    for (const auto& w : kWider)
        if (label == w.label) return w.codePage;
    return label;
}

}  // namespace

// Enough for the charsets of one mailbox; a header naming many more only
// reopens converters.
constexpr size_t kOpenConverters = 8;

CharsetDecoder::~CharsetDecoder() {
    for (const Converter& c : open_)
        if (c.cd != kNoConverter) iconv_close(c.cd);
}

CharsetDecoder& CharsetDecoder::ForThisThread() {
    thread_local CharsetDecoder decoder;
    return decoder;
}

iconv_t CharsetDecoder::Descriptor(const std::string& Name) {
    for (size_t i = 0; i < open_.size(); ++i) {
        if (open_[i].name != Name) continue;
        std::rotate(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(i),
                    open_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return open_.front().cd;
    }
    if (open_.size() == kOpenConverters) {
        if (open_.back().cd != kNoConverter) iconv_close(open_.back().cd);
        open_.pop_back();
    }
    open_.insert(open_.begin(), Converter{Name, iconv_open("UTF-8", Name.c_str())});
    return open_.front().cd;
}

std::optional<std::string> CharsetDecoder::ToUtf8(std::string_view Bytes, std::string_view Label) {
    std::string label = UpperCase(Trim(Label));
    if (!IsPlainLabel(label)) return std::nullopt;
    if (label == "UTF-8" || label == "UTF8") {
        if (!IsValidUtf8(Bytes)) return std::nullopt;
        return std::string(Bytes);
    }
    if (label == "US-ASCII" || label == "ASCII") {
        for (char c : Bytes)
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        return std::string(Bytes);
    }
    std::string wider = WiderCodePage(label);
    if (std::optional<std::string> text = Convert(Bytes, wider)) return text;
    // A byte the wider code page leaves undefined may still be valid in the
    // charset as labelled (a C1 control in ISO-8859-1).
    if (wider != label) return Convert(Bytes, label);
    return std::nullopt;
}

std::optional<std::string> CharsetDecoder::Convert(std::string_view Bytes, const std::string& Name) {
    iconv_t cd = Descriptor(Name);
    if (cd == kNoConverter) return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    std::string in(Bytes);
    std::string out(Bytes.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    auto grow = [&] {
        size_t used = out.size() - outLeft;
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
    };
    constexpr size_t kFailed = static_cast<size_t>(-1);
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != kFailed) continue;
        if (errno != E2BIG) return std::nullopt;  // invalid or cut-short bytes
        grow();
    }
    // A stateful charset (ISO-2022-JP) may still owe its shift back.
    while (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == kFailed) {
        if (errno != E2BIG) return std::nullopt;
        grow();
    }
    out.resize(out.size() - outLeft);
    if (!IsValidUtf8(out)) return std::nullopt;
    return out;
}

std::string DisplayBytesToUtf8(std::string_view Bytes) {
    if (IsValidUtf8(Bytes)) return std::string(Bytes);
    return Cp932ToUtf8(Bytes);
}

std::string Cp932ToUtf8(std::string_view Bytes) {
    // One converter per thread: the screen boundary reads every caption.
    thread_local struct Cp932 {
        iconv_t cd = iconv_open("UTF-8", "CP932");
        ~Cp932() {
            if (cd != kNoConverter) iconv_close(cd);
        }
    } cp932;
    iconv_t cd = cp932.cd;
    std::string out;
    if (cd == kNoConverter) {
        for (unsigned char c : Bytes) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(kReplacement);
        return out;
    }
    out.reserve(Bytes.size() * 3);
    std::string in(Bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        int error = errno;
        out.append(buffer, sizeof buffer - outLeft);
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        // A byte CP932 cannot read shows as U+FFFD and the rest goes on.
        out += kReplacement;
        ++inPtr;
        --inLeft;
    }
    return out;
}

}  // namespace moltbell
