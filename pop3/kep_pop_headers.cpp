// Header fields of a retrieved message, and the last pass that turns the
// Japanese text still left in them into Shift_JIS display text.

#include <algorithm>

#include "mime/address.h"
#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "mime/header_display.h"
#include "mime/jconvert.h"
#include "mime/text_lines.h"
#include "text/text_util.h"
#include "text/utf8.h"
#include "pop3/kep_pop.h"

namespace moltbell {
namespace {

// The value of the first header called `key`, or empty when there is none.
std::string HeaderValue(std::string_view key, const TStringList& lines, bool& found) {
    std::string line;
    found = FindHeader(key, lines, line);
    return found ? GetHeaderValue(key, line) : std::string();
}

std::string HeaderValue(std::string_view key, const TStringList& lines) {
    bool found;
    return HeaderValue(key, lines, found);
}

constexpr size_t kFallbackFromLength = 72;

// Trim without copying: the part of `text` that Trim would give.
std::string_view TrimmedPart(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void TKepPOP::ParseHeaders(TKepMsg& Msg) {
    const TStringList& h = Msg.HeaderLines;
    // Without a From header the first line stands in for it (an mbox
    // "From " line, say), from its sixth character on.
    if (!h.empty()) Msg.From = h.front().size() > 5 ? h.front().substr(5, kFallbackFromLength) : std::string();
    bool found;
    std::string from = HeaderValue("FROM:", h, found);
    if (found) Msg.From = DecodeHeaderWords(from);
    // An absent or empty address header stays empty rather than become "" <>.
    std::string sender = HeaderValue("SENDER:", h);
    if (!sender.empty()) Msg.Sender = NormalizeAddressList(sender);
    Msg.MessageID = HeaderValue("MESSAGE-ID:", h);
    Msg.InReplyTo = HeaderValue("IN-REPLY-TO:", h);
    Msg.ReturnPath = HeaderValue("RETURN-PATH:", h);
    Msg.ReplyTo = DecodeHeaderWords(HeaderValue("REPLY-TO:", h));
    Msg.SendTo = DecodeSendTo(HeaderValue("TO:", h));
    std::string cc = HeaderValue("CC:", h);
    if (!cc.empty()) Msg.CC = NormalizeAddressList(cc);
    Msg.Date = HeaderValue("DATE:", h);
    Msg.Subject = DecodeHeaderWords(HeaderValue("SUBJECT:", h));
    Msg.DisplaySubject = DisplayHeader("SUBJECT:", h);
    std::string type = HeaderValue("CONTENT-TYPE:", h, found);
    Msg.ContentType = found ? UpperCase(type) : "TEXT/PLAIN";
    std::string encoding = HeaderValue("CONTENT-TRANSFER-ENCODING:", h, found);
    Msg.TransferEncoding = found ? UpperCase(encoding) : "7BIT";
}

std::string TKepPOP::DecodeToSjis(const std::string& Text) {
    return HeaderTextToSjis(DecodeIso2022JpWords(Text));
}

std::string TKepPOP::DecodeSendTo(const std::string& Value) {
    std::string value = Value;
    std::erase(value, '"');
    if (value.find(',') == std::string::npos) return DecodeAddress(value);
    return DecodeAddressList(value);
}

std::string TKepPOP::DecodeAddressList(const std::string& Value) {
    // Walks the value once: copying the rest at every comma would make a
    // long list quadratic.
    std::string_view rest = Value;
    std::string result;
    size_t comma;
    while ((comma = rest.find(',')) != std::string_view::npos) {
        result += DecodeAddress(TrimRight(rest.substr(0, comma)));
        result += ',';
        rest = TrimmedPart(rest.substr(comma + 1));
    }
    return result + DecodeAddress(std::string(rest));
}

std::string TKepPOP::DecodeAddress(const std::string& Value) {
    size_t angle = Value.find('<');
    std::string name = angle == std::string::npos ? std::string() : Value.substr(0, angle);
    std::string addr = angle == std::string::npos ? Value : Value.substr(angle);
    name = TrimRight(HeaderTextToSjis(DecodeIso2022JpWords(name)));
    addr = HeaderTextToSjis(addr);
    // A name that still carries ESC ( J ends with it; those three bytes go.
    if (name.find("\x1b(J") != std::string::npos) name.resize(name.size() >= 3 ? name.size() - 3 : 0);
    return name + addr;
}

void TKepPOP::ConvertMessageText(TKepMsg& Msg) {
    if (!Msg.Text.empty()) {
        // Every line ends with CR LF, so that trailing empty lines come back.
        std::string text = JoinTextLines(Msg.Text);
        if (DetectCodeSet(text) == CODE_JIS) Msg.Text = SplitTextLines(ConvertCode(text, CODE_SJIS));
    }
    if (DetectCodeSet(Msg.Subject) != CODE_ASCII) Msg.Subject = DecodeToSjis(Msg.Subject);
    if (DetectCodeSet(Msg.From) != CODE_ASCII) Msg.From = DecodeAddress(Msg.From);
    if (DetectCodeSet(Msg.ReplyTo) != CODE_ASCII) Msg.ReplyTo = DecodeAddress(Msg.ReplyTo);
    for (int i = 0; i < Msg.AttachedFiles.Count(); ++i) {
        TAttachedFile& file = Msg.AttachedFiles.Items(i);
        // A UTF-8 name never goes through the Japanese converters.
        if (DetectCodeSet(file.FileName) != CODE_ASCII && !IsNonAsciiUtf8(file.FileName))
            file.FileName = DecodeToSjis(file.FileName);
    }
}

}  // namespace moltbell
