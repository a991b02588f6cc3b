#include "idp/client_env.h"

#include "common/env.h"
#include "config/settings.h"

namespace tarvelle::idp {

std::string idp_client_id() {
    return env_text("TARVELLE_OIDC_CLIENT_ID").value_or("");
}

bool idp_client_configured() {
    return !idp_client_id().empty();
}

std::string idp_redirect_uri() {
    if (auto configured = env_text("TARVELLE_OIDC_REDIRECT_URI")) return *configured;
    return "http://127.0.0.1:" + std::to_string(settings::IDP_CALLBACK_PORT) + "/callback";
}

std::optional<std::string> idp_client_secret() {
    auto secret = env_text("TARVELLE_OIDC_CLIENT_SECRET");
    if (!secret || secret->empty()) return std::nullopt;
    return secret;
}

}  // namespace tarvelle::idp
