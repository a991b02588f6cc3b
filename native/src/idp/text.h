#pragma once
// Text helpers of the identity-provider requests and the redirect listener: form encoding in
// both directions, unpadded URL-safe Base64.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelle::idp {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space becomes "+", every
// other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);
// "n1=v1&n2=v2" with both sides encoded, in the given order.
std::string form_encode_pairs(const FormPairs& pairs);
// Splits at "&" (empty pieces skipped) and at each piece's first "=", then decodes "+" and
// "%XX"; a "%" without two hex digits stays. Invalid UTF-8 after decoding becomes U+FFFD.
FormPairs form_decode_pairs(std::string_view query);

std::string base64url_unpadded(const unsigned char* data, std::size_t size);

}  // namespace tarvelle::idp
