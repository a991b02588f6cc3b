#pragma once
// Requests to the identity provider other than the sign-in page: the token endpoint (both
// grants), the userinfo endpoint, and the profile built from them. Each request goes out on a
// new client with no time-out; the answer body is read as JSON before its status is looked at.
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"
#include "config/settings.h"
#include "idp/token_file.h"
#include "shell/shell.h"

namespace tarvelle::idp {

struct IdpProfile {
    std::string sub;
    std::string email;
    std::string preferred_username;
    std::string name;
    std::string picture;
    std::string phone_number;
};

// Whole Unix seconds; 0 while the clock is before 1970.
std::uint64_t unix_now();

// Where the provider is and what time it is. The commands use the built-in origin and the system
// clock; tests point them elsewhere.
struct ProviderSite {
    std::string base_url = std::string(settings::IDP_BASE_URL);
    std::function<std::uint64_t()> now = unix_now;
};

// Seconds a token answer's `expires_in` grants: n - 60 (0 below 60) for a non-negative JSON
// integer n, 3540 for anything else (absent = null).
std::uint64_t idp_token_lifetime(const Json& expires_in);

// The compact JSON object for page script, members in fixed order.
std::string idp_profile_json(const IdpProfile& profile);
// Six claims taken when they are non-empty JSON strings; all empty when `userinfo` is no object.
IdpProfile profile_from_userinfo(const Json& userinfo);

Result<IdpProfile> fetch_userinfo(const std::string& access_token, const ProviderSite& site = {});
// The authorization-code grant with the PKCE verifier.
Result<TokenStore> exchange_authorization_code(const std::string& code,
                                               const std::string& code_verifier,
                                               const ProviderSite& site = {});
// The refresh-token grant; the new record is saved before it is answered.
Result<TokenStore> refresh_idp_tokens(shell::Shell& app, const TokenStore& store,
                                      const ProviderSite& site = {});

// The profile from the stored tokens: refreshed first when expired, and once more after a failed
// userinfo request.
Result<IdpProfile> fetch_idp_profile(shell::Shell& app, const ProviderSite& site = {});

}  // namespace tarvelle::idp
