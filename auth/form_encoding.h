#pragma once

// The encodings of the sign-in's HTTP exchanges: form bodies of the token
// requests (application/x-www-form-urlencoded), the query of the
// authorization URL, and the query of the redirect the browser brings back
// (RFC 6749 appendix B).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moltbell {

// Name and value pairs in their order, decoded.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Every byte but the unreserved characters of RFC 3986 (letters, digits,
// "-", ".", "_", "~") as "%XX" with upper-case hexadecimal digits. A blank
// becomes "%20", which every form decoder reads as a blank as well as "+".
std::string PercentEncode(std::string_view bytes);

// name=value pairs joined by "&", both sides percent-encoded: a request body
// of type application/x-www-form-urlencoded, or a URL's query.
std::string FormEncode(const FormFields& fields);

// A form-encoded text split into its pairs: "+" is a blank, "%XX" a byte,
// a pair without "=" has an empty value, empty pairs ("&&") are skipped.
// Nothing when a "%" is not followed by two hexadecimal digits.
std::optional<FormFields> FormDecode(std::string_view text);

// The value of the first pair called `name`, or null.
const std::string* FindField(const FormFields& fields, std::string_view name);

// The endpoint with the fields as its query: joined by "?", or by "&" when
// the endpoint already has a query (nothing when it ends in "?" or "&").
std::string UrlWithQuery(std::string_view endpoint, const FormFields& fields);

}  // namespace moltbell
