#include "idp/signin.h"

#include <curl/curl.h>

#include <exception>
#include <memory>

#include "common/curl_url.h"
#include "idp/client_env.h"
#include "idp/pkce.h"
#include "idp/text.h"

namespace tarvelle::idp {

namespace {

using Done = std::function<void(Result<IdpProfile>)>;

void finish_sign_in(shell::Shell& app, const Result<std::string>& code,
                    const std::string& code_verifier, const ProviderSite& site, const Done& done) {
    if (!code) return done(fail(code.error()));
    close_idp_window(app);
    const TokenFileMark mark = idp_tokens_mark(app, true);
    auto tokens = exchange_authorization_code(*code, code_verifier, site);
    if (!tokens) return done(fail(tokens.error()));
    auto saved = save_idp_tokens(app, *tokens, mark);
    if (!saved) return done(fail(saved.error()));
    if (!*saved) return done(fail(kSignedOutDuringSignIn));
    done(fetch_userinfo(tokens->access_token, site));
}

}  // namespace

Result<std::string> authorization_url(const std::string& base_url, const std::string& client_id,
                                      const std::string& redirect_uri, const std::string& state,
                                      const std::string& code_challenge) {
    const std::string address = base_url + "/oauth2/authorize";
    auto url = CurlUrl::make();
    if (!url) return fail("out of memory");
    if (const CURLUcode rc = url->set(address); rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    // The address is kept as written: the parser would lower-case the query's escapes.
    return address + "?" +
           form_encode_pairs({{"response_type", "code"},
                              {"client_id", client_id},
                              {"redirect_uri", redirect_uri},
                              {"scope", "openid profile email"},
                              {"state", state},
                              {"code_challenge", code_challenge},
                              {"code_challenge_method", "S256"}});
}

void close_idp_window(shell::Shell& app) {
    if (app.has_window(kIdpWindowLabel)) (void)app.close_window(kIdpWindowLabel);
}

void sync_idp_profile(shell::Shell& app, Done done, SignInOptions options) {
    const std::string client_id = idp_client_id();
    if (client_id.empty()) return done(fail("未配置 TARVELLE_OIDC_CLIENT_ID"));

    auto state = random_urlsafe(16);
    if (!state) return done(fail(state.error()));
    auto code_verifier = random_urlsafe(32);
    if (!code_verifier) return done(fail(code_verifier.error()));
    const std::string code_challenge = code_challenge_s256(*code_verifier);
    const std::string redirect_uri = idp_redirect_uri();

    auto url =
        authorization_url(options.site.base_url, client_id, redirect_uri, *state, code_challenge);
    if (!url) return done(fail(url.error()));

    close_idp_window(app);
    shell::WindowSpec window;
    window.label = kIdpWindowLabel;
    // The web engine loads an address in its normalized form, with escapes of unreserved
    // characters written back as the characters ("%7E" becomes "~"): the provider receives the
    // query that way. Providers decode both forms to the same values.
    window.url = *url;
    window.title = "同步账号资料";
    window.width = 980;
    window.height = 720;
    window.center = true;
    window.focused = true;
    // The provider's redirect and the callback page carry the code and the state in their
    // addresses; a cache on disk would keep both after the sign-in has used them.
    window.off_the_record = true;
    if (auto created = app.create_window(std::move(window)); !created)
        return done(fail(created.error()));

    app.runtime().spawn_blocking([&app, state = *state, verifier = *code_verifier,
                                  options = std::move(options), done = std::move(done)]() mutable {
        Result<std::string> code = fail("");
        try {
            code = run_callback_listener(state, options.listener);
        } catch (const std::exception& e) {
            code = fail(std::string("callback listener failed: ") + e.what());
        }
        app.runtime().spawn([&app, code = std::move(code), verifier = std::move(verifier),
                             site = std::move(options.site), done = std::move(done)] {
            finish_sign_in(app, code, verifier, site, done);
        });
    });
}

}  // namespace tarvelle::idp
