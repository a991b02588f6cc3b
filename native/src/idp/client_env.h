#pragma once
// The identity-provider client's settings from the environment, read at each use. A variable
// counts as set when it exists and its value is valid UTF-8.
#include <optional>
#include <string>

namespace tarvelle::idp {

// TARVELLE_OIDC_CLIENT_ID; empty when unset.
std::string idp_client_id();
// True when TARVELLE_OIDC_CLIENT_ID is set and not empty (no trimming).
bool idp_client_configured();
// TARVELLE_OIDC_REDIRECT_URI unchanged when set (also when empty), else the loopback callback.
std::string idp_redirect_uri();
// TARVELLE_OIDC_CLIENT_SECRET when set and not empty.
std::optional<std::string> idp_client_secret();

}  // namespace tarvelle::idp
