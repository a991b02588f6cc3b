#include "app/commands.h"

#include "idp/client_env.h"
#include "idp/provider.h"
#include "idp/signin.h"
#include "idp/token_file.h"

namespace tarvelle::app {

namespace {

void answer_profile(const shell::CommandCall& call, const Result<idp::IdpProfile>& profile) {
    if (profile)
        call.resolve_json_text(idp::idp_profile_json(*profile));
    else
        call.reject(profile.error());
}

}  // namespace

std::vector<CommandSpec> idp_commands() {
    return {
        {"idp_client_configured", CommandKind::Sync,
         [](shell::Shell&, const shell::CommandCall& call) {
             call.resolve(idp::idp_client_configured());
         }},
        {"clear_idp_profile", CommandKind::Sync,
         [](shell::Shell& app, const shell::CommandCall& call) {
             idp::clear_idp_profile(app);
             call.resolve(nullptr);
         }},
        {"sync_idp_profile", CommandKind::Async,
         [](shell::Shell& app, const shell::CommandCall& call) {
             idp::sync_idp_profile(app, [call](const Result<idp::IdpProfile>& profile) {
                 answer_profile(call, profile);
             });
         }},
        {"fetch_idp_profile", CommandKind::Async,
         [](shell::Shell& app, const shell::CommandCall& call) {
             answer_profile(call, idp::fetch_idp_profile(app));
         }},
    };
}

}  // namespace tarvelle::app
