/*
 * Turns CAPA reply lines into trimmed upper-case entries, dropping blank ones, and looks a
 * capability up by its first word in any case.
 */
#include "pop3/capabilities.h"

#include "text/text_util.h"

namespace moltbell {

std::vector<std::string> ParseCapabilities(const TStringList& lines) {
    std::vector<std::string> capabilities;
    for (const std::string& line : lines) {
        std::string capability = UpperCase(Trim(line));
        if (!capability.empty()) capabilities.push_back(std::move(capability));
    }
    return capabilities;
}

bool HasCapability(const std::vector<std::string>& capabilities, std::string_view name) {
    const std::string wanted = UpperCase(name);
    for (const std::string& capability : capabilities) {
        // With no space, find gives npos and the whole line is the name: "SASL PLAIN" matches
        // "sasl", while "STLS" matches only itself.
        std::string_view first = std::string_view(capability).substr(0, capability.find(' '));
        if (first == wanted) return true;
    }
    return false;
}

}  // namespace moltbell
