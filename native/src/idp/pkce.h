#pragma once
// The per-sign-in secrets of the authorization-code flow with PKCE (method S256).
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::idp {

// n bytes from OpenSSL's generator (seeded from the system), unpadded URL-safe Base64.
Result<std::string> random_urlsafe(std::size_t n);
// Unpadded URL-safe Base64 of SHA-256 over the verifier's bytes.
std::string code_challenge_s256(std::string_view code_verifier);

}  // namespace tarvelle::idp
