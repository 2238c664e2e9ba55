#include "mime/address.h"

#include "mime/encoded_words.h"
#include "mime/header_decode.h"
#include "text/text_util.h"

namespace moltbell {

namespace {

constexpr size_t npos = std::string_view::npos;

// Each quoted string, quotes and content, removed; a lone quote is removed
// by itself. Quoted pairs (RFC 5322 quoted-pair) are not looked at.
std::string RemoveQuotedStrings(std::string_view text) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('"', pos);
        out.append(text.substr(pos, open - pos));
        if (open == npos) break;
        size_t close = text.find('"', open + 1);
        if (close == npos) {
            out.append(text.substr(open + 1));
            break;
        }
        pos = close + 1;
    }
    return out;
}

// Each "(" with the first ")" after it removed, and what stands between.
std::string RemoveComments(std::string_view text) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('(', pos);
        size_t close = open == npos ? npos : text.find(')', open + 1);
        if (close == npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        pos = close + 1;
    }
    return out;
}

// What stands between the first `open` and the first `close` goes to
// `inside`, empty when `close` comes first; false when either is missing.
bool Between(std::string_view text, char open, char close, std::string& inside) {
    size_t first = text.find(open);
    size_t last = text.find(close);
    if (first == npos || last == npos) return false;
    inside = last > first ? std::string(text.substr(first + 1, last - first - 1)) : std::string();
    return true;
}

}  // namespace

std::string ExtractAddress(std::string_view Text, bool Wrap) {
    std::string address = Trim(RemoveComments(Text));
    std::string inside;
    if (Between(address, '<', '>', inside)) address = inside;
    return Wrap ? "<" + address + ">" : address;
}

std::string ExtractDisplayName(std::string_view Text, bool Wrap) {
    std::string name(Text);
    size_t open = name.find('<');
    size_t close = name.find('>');
    if (open != npos && close != npos && close > open) name.erase(open, close - open + 1);
    std::string comment;
    if (Between(name, '(', ')', comment)) name = comment;
    name = Trim(RemoveChar(RemoveChar(name, '"'), '\''));
    return Wrap ? "\"" + name + "\"" : name;
}

std::string NormalizeAddressList(std::string_view Text) {
    std::string list = RemoveQuotedStrings(Text);
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string_view item = std::string_view(list).substr(start, comma == npos ? npos : comma - start);
        if (start > 0) out += ", ";
        out += ExtractDisplayName(DecodeHeaderWords(item), true);
        out += ' ';
        out += ExtractAddress(item, true);
        if (comma == npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace moltbell
