/*
 * Parses the browser's redirect line into its path and decoded query. It checks from the outside
 * in: line ending, method, version, then the target's bytes, and only then FormDecode and repeated
 * names.
 */
#include "auth/redirect_request.h"

#include <set>

namespace moltbell {

std::optional<RedirectRequest> ParseRedirectRequestLine(std::string_view line) {
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        line.remove_suffix(2);
    else if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    constexpr std::string_view kMethod = "GET ";
    if (line.substr(0, kMethod.size()) != kMethod) return std::nullopt;
    line.remove_prefix(kMethod.size());
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view target = line.substr(0, blank);
    std::string_view version = line.substr(blank + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    if (target.empty() || target.front() != '/' || target.find('#') != std::string_view::npos)
        return std::nullopt;
    // Space, control bytes, DEL and non-ASCII bytes are refused. A second blank in the line
    // already failed the version check.
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return std::nullopt;

    size_t question = target.find('?');
    RedirectRequest request;
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        auto query = FormDecode(target.substr(question + 1));
        if (!query) return std::nullopt;
        // The views point into *query, which outlives the loop. "state=a&state=b" refuses the
        // whole line.
        std::set<std::string_view> seen;
        for (const auto& field : *query)
            if (!seen.insert(field.first).second) return std::nullopt;
        request.query = std::move(*query);
    }
    return request;
}

}  // namespace moltbell
