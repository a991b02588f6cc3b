#include "idp/provider.h"

#include <chrono>
#include <limits>

#include "cloud/http.h"
#include "idp/client_env.h"
#include "idp/text.h"

namespace tarvelle::idp {

namespace {

constexpr const char* kNoClient = "未配置 TARVELLE_OIDC_CLIENT_ID";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::string non_empty_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// The provider's answer: the body as JSON whatever the status, then a status outside 2xx as
// `prefix` and the body written compactly.
Result<Json> provider_json(const cloud::HttpRequest& request, const std::string& prefix) {
    auto response = cloud::http_send(request);
    if (!response) return fail(response.error());
    auto body = cloud::decode_json_body(response->body);
    if (!body) return fail(body.error());
    if (response->status < 200 || response->status > 299) return fail(prefix + body->dump());
    return body;
}

Result<Json> post_token_form(const ProviderSite& site, const FormPairs& fields,
                             const std::string& prefix) {
    cloud::HttpRequest request;
    request.method = "POST";
    request.url = site.base_url + "/oauth2/token";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode_pairs(fields);
    return provider_json(request, prefix);
}

}  // namespace

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::uint64_t idp_token_lifetime(const Json& expires_in) {
    std::uint64_t n;
    if (expires_in.is_number_unsigned())
        n = expires_in.get<std::uint64_t>();
    else if (expires_in.is_number_integer() && expires_in.get<std::int64_t>() == 0)
        n = 0;
    else
        return 3540;
    return n < 60 ? 0 : n - 60;
}

std::string idp_profile_json(const IdpProfile& profile) {
    const auto text = [](const std::string& value) {
        return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    return "{\"sub\":" + text(profile.sub) + ",\"email\":" + text(profile.email) +
           ",\"preferredUsername\":" + text(profile.preferred_username) +
           ",\"name\":" + text(profile.name) + ",\"picture\":" + text(profile.picture) +
           ",\"phoneNumber\":" + text(profile.phone_number) + "}";
}

IdpProfile profile_from_userinfo(const Json& userinfo) {
    if (!userinfo.is_object()) return {};
    return {non_empty_text(userinfo, "sub"),
            non_empty_text(userinfo, "email"),
            non_empty_text(userinfo, "preferred_username"),
            non_empty_text(userinfo, "name"),
            non_empty_text(userinfo, "picture"),
            non_empty_text(userinfo, "phone_number")};
}

Result<IdpProfile> fetch_userinfo(const std::string& access_token, const ProviderSite& site) {
    cloud::HttpRequest request;
    request.url = site.base_url + "/oauth2/userinfo";
    if (auto bearer = cloud::set_bearer(request, access_token); !bearer)
        return fail(bearer.error());
    auto body = provider_json(request, "userinfo 失败: ");
    if (!body) return fail(body.error());
    return profile_from_userinfo(*body);
}

Result<TokenStore> exchange_authorization_code(const std::string& code,
                                               const std::string& code_verifier,
                                               const ProviderSite& site) {
    const std::string client_id = idp_client_id();
    if (client_id.empty()) return fail(kNoClient);
    FormPairs fields = {{"grant_type", "authorization_code"},
                        {"code", code},
                        {"redirect_uri", idp_redirect_uri()},
                        {"client_id", client_id},
                        {"code_verifier", code_verifier}};
    if (auto secret = idp_client_secret()) fields.emplace_back("client_secret", *secret);

    auto body = post_token_form(site, fields, "换票失败: ");
    if (!body) return fail(body.error());
    TokenStore tokens;
    if (body->is_object()) {
        tokens.access_token = non_empty_text(*body, "access_token");
        tokens.refresh_token = non_empty_text(*body, "refresh_token");
    }
    if (tokens.access_token.empty()) return fail("换票响应缺少 access_token");
    const Json expires_in = body->value("expires_in", Json());
    tokens.expires_at_epoch = saturating_add(site.now(), idp_token_lifetime(expires_in));
    return tokens;
}

Result<TokenStore> refresh_idp_tokens(shell::Shell& app, const TokenStore& store,
                                      const ProviderSite& site) {
    if (store.refresh_token.empty()) return fail("无 refresh_token");
    // A delete of the file, or tokens saved by a sign-in, from now on win over this refresh's
    // write.
    const TokenFileMark mark = idp_tokens_mark(app);

    FormPairs fields = {{"grant_type", "refresh_token"},
                        {"refresh_token", store.refresh_token},
                        {"client_id", idp_client_id()}};
    if (auto secret = idp_client_secret()) fields.emplace_back("client_secret", *secret);

    auto body = post_token_form(site, fields, "刷新令牌失败: ");
    if (!body) return fail(body.error());
    TokenStore renewed;
    renewed.refresh_token = store.refresh_token;
    Json expires_in;
    if (body->is_object()) {
        renewed.access_token = non_empty_text(*body, "access_token");
        if (auto it = body->find("refresh_token"); it != body->end() && it->is_string())
            renewed.refresh_token = it->get<std::string>();
        expires_in = body->value("expires_in", Json());
    }
    renewed.expires_at_epoch = saturating_add(site.now(), idp_token_lifetime(expires_in));
    // Tokens that gave way are still answered: they are what this request asked for.
    if (auto saved = save_idp_tokens(app, renewed, mark); !saved) return fail(saved.error());
    return renewed;
}

Result<IdpProfile> fetch_idp_profile(shell::Shell& app, const ProviderSite& site) {
    if (!idp_client_configured())
        return fail(std::string(kNoClient) + "。请在 IdP 注册桌面应用并写入环境变量。");
    TokenStore store = load_idp_tokens(app);
    if (store.access_token.empty()) return fail("尚未授权统一身份资料，请先同步账号资料");

    if (store.expires_at_epoch != 0 && site.now() >= store.expires_at_epoch) {
        auto renewed = refresh_idp_tokens(app, store, site);
        if (!renewed) return fail(renewed.error());
        store = std::move(*renewed);
    }
    if (auto profile = fetch_userinfo(store.access_token, site)) return profile;

    auto renewed = refresh_idp_tokens(app, store, site);
    if (!renewed) return fail(renewed.error());
    return fetch_userinfo(renewed->access_token, site);
}

}  // namespace tarvelle::idp
