// Header fields of a retrieved message, and the last pass that turns the
// Japanese text still left in them into Shift_JIS display text.

#include <algorithm>

#include "mime/address.h"
#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "mime/jconvert.h"
#include "text/text_util.h"
#include "pop3/kep_pop.h"
#include "pop3/message_text.h"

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
    Msg.Sender = NormalizeAddressList(HeaderValue("SENDER:", h));
    Msg.MessageID = HeaderValue("MESSAGE-ID:", h);
    Msg.InReplyTo = HeaderValue("IN-REPLY-TO:", h);
    Msg.ReturnPath = HeaderValue("RETURN-PATH:", h);
    Msg.ReplyTo = DecodeHeaderWords(HeaderValue("REPLY-TO:", h));
    Msg.SendTo = DecodeSendTo(HeaderValue("TO:", h));
    Msg.CC = NormalizeAddressList(HeaderValue("CC:", h));
    Msg.Date = HeaderValue("DATE:", h);
    Msg.Subject = DecodeHeaderWords(HeaderValue("SUBJECT:", h));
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
        std::string text;
        for (size_t i = 0; i < Msg.Text.size(); ++i) text += (i ? "\r\n" : "") + Msg.Text[i];
        if (DetectCodeSet(text) == CODE_JIS) Msg.Text = SplitLines(ConvertCode(text, CODE_SJIS));
    }
    if (DetectCodeSet(Msg.Subject) != CODE_ASCII) Msg.Subject = DecodeToSjis(Msg.Subject);
    if (DetectCodeSet(Msg.From) != CODE_ASCII) Msg.From = DecodeAddress(Msg.From);
    if (DetectCodeSet(Msg.ReplyTo) != CODE_ASCII) Msg.ReplyTo = DecodeAddress(Msg.ReplyTo);
    for (int i = 0; i < Msg.AttachedFiles.Count(); ++i) {
        TAttachedFile& file = Msg.AttachedFiles.Items(i);
        if (DetectCodeSet(file.FileName) != CODE_ASCII) file.FileName = DecodeToSjis(file.FileName);
    }
}

}  // namespace moltbell
