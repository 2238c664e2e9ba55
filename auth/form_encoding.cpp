/*
 * Percent-encodes and decodes name and value pairs for request bodies and URL queries. FormEncode
 * builds on PercentEncode, and UrlWithQuery builds on FormEncode. FormDecode splits a text at "&"
 * and "=" before decoding each side with DecodeComponent.
 */
#include "auth/form_encoding.h"

#include "text/text_util.h"

namespace moltbell {
namespace {

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::optional<std::string> DecodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // "+" is read as a blank only when decoding; PercentEncode never writes it.
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A "%" needs two more characters, so a "%4" at the end fails the whole decode.
            if (text.size() - i < 3) return std::nullopt;
            int high = HexDigitValue(text[i + 1]);
            int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string PercentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (IsUnreserved(c)) {
            out += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            // For example, a blank gives "%20", and the UTF-8 bytes of "é" give "%C3%A9".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string FormEncode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += PercentEncode(name);
        out += '=';
        out += PercentEncode(value);
    }
    return out;
}

std::optional<FormFields> FormDecode(std::string_view text) {
    FormFields fields;
    while (!text.empty()) {
        size_t end = text.find('&');
        std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty()) continue;
        // Only the first "=" splits the pair, so "a=b=c" gives name "a" and value "b=c".
        size_t equals = pair.find('=');
        auto name = DecodeComponent(pair.substr(0, equals));
        auto value =
            DecodeComponent(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

const std::string* FindField(const FormFields& fields, std::string_view name) {
    for (const auto& field : fields)
        if (field.first == name) return &field.second;
    return nullptr;
}

std::string UrlWithQuery(std::string_view endpoint, const FormFields& fields) {
    std::string url(endpoint);
    if (url.empty() || (url.back() != '?' && url.back() != '&'))
        url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
    return url + FormEncode(fields);
}

}  // namespace moltbell
