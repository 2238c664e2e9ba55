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

constexpr size_t kFallbackFromLength = 72;

// Trim without copying: the part of `text` that Trim would give.
std::string_view TrimmedPart(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// TrimRight without copying.
std::string_view TrimmedRightPart(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// DecodeAddress of a value without "=?", ESC or 8-bit bytes, appended to
// `out`: nothing is decoded or converted, only the blanks before "<" go.
void AppendPlainAddress(std::string& out, std::string_view value) {
    size_t angle = value.find('<');
    if (angle == std::string_view::npos) {
        out += value;
        return;
    }
    out += TrimmedRightPart(value.substr(0, angle));
    out += value.substr(angle);
}

// DecodeSendTo of such a value (its quotes already gone), in one string.
std::string PlainSendTo(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    if (value.find(',') == std::string_view::npos) {
        AppendPlainAddress(result, value);
        return result;
    }
    size_t comma;
    while ((comma = value.find(',')) != std::string_view::npos) {
        AppendPlainAddress(result, TrimmedRightPart(value.substr(0, comma)));
        result += ',';
        value = TrimmedPart(value.substr(comma + 1));
    }
    AppendPlainAddress(result, value);
    return result;
}

}  // namespace

void TKepPOP::ParseHeaders(TKepMsg& Msg) { ParseHeaderLines(Msg, LineViews(Msg.HeaderLines)); }

void TKepPOP::ParseHeaderLines(TKepMsg& Msg, std::span<const std::string_view> h, uint32_t Fields) {
    enum Key { kFrom, kSender, kMessageId, kInReplyTo, kReturnPath, kReplyTo, kTo, kCc, kDate, kSubject, kType, kEncoding };
    static constexpr std::string_view kKeys[] = {"FROM:",    "SENDER:", "MESSAGE-ID:", "IN-REPLY-TO:",
                                                 "RETURN-PATH:", "REPLY-TO:", "TO:", "CC:", "DATE:",
                                                 "SUBJECT:", "CONTENT-TYPE:", "CONTENT-TRANSFER-ENCODING:"};
    static constexpr uint32_t kNeededBy[] = {hfFrom | hfDisplayFrom, hfSender, hfMessageID, hfInReplyTo,
                                             hfReturnPath, hfReplyTo, hfSendTo, hfCC,
                                             hfDate,    hfSubject | hfDisplaySubject, hfContentType, hfContentType};
    // Every header asked for found in one pass over the header block, which
    // ends as soon as all of them are.
    std::string_view keys[std::size(kKeys)];
    Key keyOf[std::size(kKeys)];
    size_t asked = 0;
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        if ((Fields & kNeededBy[k]) == 0) continue;
        keys[asked] = kKeys[k];
        keyOf[asked++] = static_cast<Key>(k);
    }
    size_t index[std::size(kKeys)];
    IndexHeaders(h, std::span(keys, asked), std::span(index, asked));
    size_t at[std::size(kKeys)];
    std::fill(std::begin(at), std::end(at), std::string_view::npos);
    for (size_t i = 0; i < asked; ++i) at[keyOf[i]] = index[i];
    auto found = [&](Key k) { return at[k] != std::string_view::npos; };
    auto value = [&](Key k) { return found(k) ? HeaderValueAt(h, at[k], kKeys[k].size()) : std::string(); };
    auto wanted = [&](uint32_t field) { return (Fields & field) != 0; };
    if (wanted(hfFrom)) {
        // Without a From header the first line stands in for it (an mbox
        // "From " line, say), from its sixth character on.
        if (!h.empty()) Msg.From = h.front().size() > 5 ? std::string(h.front().substr(5, kFallbackFromLength)) : std::string();
        if (found(kFrom)) Msg.From = DecodeHeaderWords(value(kFrom));
    }
    if (wanted(hfSender)) {
        // An absent or empty address header stays empty rather than become "" <>.
        std::string sender = value(kSender);
        if (!sender.empty()) Msg.Sender = NormalizeAddressList(sender);
    }
    if (wanted(hfMessageID)) Msg.MessageID = value(kMessageId);
    if (wanted(hfInReplyTo)) Msg.InReplyTo = value(kInReplyTo);
    if (wanted(hfReturnPath)) Msg.ReturnPath = value(kReturnPath);
    if (wanted(hfReplyTo)) Msg.ReplyTo = DecodeHeaderWords(value(kReplyTo));
    if (wanted(hfSendTo)) Msg.SendTo = DecodeSendTo(value(kTo));
    if (wanted(hfCC)) {
        std::string cc = value(kCc);
        if (!cc.empty()) Msg.CC = NormalizeAddressList(cc);
    }
    if (wanted(hfDate)) Msg.Date = value(kDate);
    if (wanted(hfSubject)) Msg.Subject = DecodeHeaderWords(value(kSubject));
    // The shown fields are made from one unfolded copy at a time.
    auto shown = [&](Key k) {
        UnfoldHeaderValueAt(h, at[k], kKeys[k].size(), unfolded_);
        return DisplayHeaderText(unfolded_);
    };
    if (wanted(hfDisplayFrom) && found(kFrom)) Msg.DisplayFrom = shown(kFrom);
    if (wanted(hfDisplaySubject)) Msg.DisplaySubject = found(kSubject) ? shown(kSubject) : DisplayHeaderText("");
    if (wanted(hfContentType)) {
        Msg.ContentType = found(kType) ? UpperCase(value(kType)) : "TEXT/PLAIN";
        Msg.TransferEncoding = found(kEncoding) ? UpperCase(value(kEncoding)) : "7BIT";
    }
}

std::string TKepPOP::DecodeToSjis(const std::string& Text) {
    return HeaderTextToSjis(DecodeIso2022JpWords(Text));
}

std::string TKepPOP::DecodeSendTo(const std::string& Value) {
    std::string value = Value;
    std::erase(value, '"');
    // Most address lists hold nothing to decode or convert.
    if (value.find("=?") == std::string::npos && IsSevenBitWithoutEscape(value)) return PlainSendTo(value);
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
