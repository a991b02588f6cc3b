#pragma once
// The sign-in at the identity provider: authorization code with PKCE (S256), the provider's page
// in the window "idp-oauth", the redirect caught on the loopback listener, the code exchanged, the
// tokens saved and the profile answered.
#include <functional>
#include <string>

#include "common/result.h"
#include "idp/listener.h"
#include "idp/provider.h"
#include "shell/shell.h"

namespace tarvelle::idp {

inline constexpr const char* kIdpWindowLabel = "idp-oauth";
// The tokens of a sign-in that a sign-out (the token file cleared) overtook are not kept.
inline constexpr const char* kSignedOutDuringSignIn = "同步账号资料期间已退出登录，令牌未保存";

// IDP_BASE_URL + "/oauth2/authorize" with the seven query pairs, form-encoded; the URL parser's
// error text when the address does not parse.
Result<std::string> authorization_url(const std::string& base_url, const std::string& client_id,
                                      const std::string& redirect_uri, const std::string& state,
                                      const std::string& code_challenge);

// Asks the shell to close a leftover sign-in window; the outcome is not examined.
void close_idp_window(shell::Shell& app);

struct SignInOptions {
    ProviderSite site;
    ListenerOptions listener;
};

// Runs on a worker thread up to the window; the wait for the redirect then sits on the blocking
// pool, and the rest continues on a worker thread. `done` is called once, from a worker thread
// (or from the caller's when the sign-in cannot start). It is dropped without a call only when
// the runtime shuts down under the sign-in.
void sync_idp_profile(shell::Shell& app, std::function<void(Result<IdpProfile>)> done,
                      SignInOptions options = {});

}  // namespace tarvelle::idp
