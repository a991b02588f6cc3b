#include "app/local_commands.h"

#include "app/commands.h"
#include "config/settings.h"
#include "db/store.h"
#include "db/store_access.h"

namespace tarvelle::app {
namespace {

using shell::CommandCall;
using shell::Shell;

void answer_user(const CommandCall& call, const Result<db::LocalUser>& user) {
    if (user)
        call.resolve_json_text(db::local_user_json(*user));
    else
        call.reject(user.error());
}

void get_local_user(Shell& shell, const CommandCall& call) {
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    answer_user(call, db::load_local_user(**db));
}

void set_sync_enabled(Shell& shell, const CommandCall& call) {
    auto enabled = shell::arg_bool(call, "enabled");
    if (!enabled) return call.reject(enabled.error());
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    answer_user(call, db::update_local_user(**db, Json{{"syncEnabled", *enabled}}));
}

void unlink_cloud(Shell& shell, const CommandCall& call) {
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    if (auto cleared = db::clear_sync_tokens(**db); !cleared) return call.reject(cleared.error());
    answer_user(call,
                db::update_local_user(**db, Json{{"cloudLinked", false}, {"syncEnabled", false}}));
}

void local_api_base(Shell&, const CommandCall& call) {
    call.resolve(api_base_from(settings::WEB_APP_URL));
}

}  // namespace

std::string api_base_from(std::string_view web_app_url) {
    while (web_app_url.ends_with('/')) web_app_url.remove_suffix(1);
    return std::string(web_app_url) + "/";
}

std::vector<CommandSpec> local_commands() {
    return {
        {"get_local_user", CommandKind::Sync, get_local_user},
        {"set_sync_enabled", CommandKind::Sync, set_sync_enabled},
        {"unlink_cloud", CommandKind::Sync, unlink_cloud},
        {"local_api_base", CommandKind::Sync, local_api_base},
    };
}

}  // namespace tarvelle::app
