#include "cloud/commands.h"

#include "cloud/presence.h"
#include "cloud/profile.h"
#include "cloud/tokens.h"
#include "cloud/update.h"
#include "db/store_access.h"
#include "embedded/app_config.h"

namespace tarvelle::cloud {

namespace {

using shell::CommandCall;
using shell::Shell;
using Config = std::shared_ptr<const ServiceConfig>;

Result<CloudStats> fetch_cloud_stats(Shell& shell, const ServiceConfig& config) {
    auto db = db::require_db(shell);
    if (!db) return fail(db.error());
    return refresh_cloud_profile(**db, config);
}

void register_device(Shell& shell, const CommandCall& call) {
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    call.answer(register_device_after_login(**db));
}

void save_device_tokens_command(Shell& shell, const CommandCall& call) {
    auto device_id = shell::arg_string(call, "deviceId");
    if (!device_id) return call.reject(device_id.error());
    auto access_token = shell::arg_string(call, "accessToken");
    if (!access_token) return call.reject(access_token.error());
    auto refresh_token = shell::arg_string(call, "refreshToken");
    if (!refresh_token) return call.reject(refresh_token.error());
    auto expires_in = shell::arg_i64(call, "expiresIn");
    if (!expires_in) return call.reject(expires_in.error());

    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    auto user = save_device_tokens(**db, *device_id, *access_token, *refresh_token, *expires_in);
    if (!user) return call.reject(user.error());
    call.resolve_json_text(db::local_user_json(*user));
}

void get_local_stats(Shell& shell, const CommandCall& call, const ServiceConfig& config) {
    auto stats = fetch_cloud_stats(shell, config);
    if (!stats) return call.reject(stats.error());
    call.resolve_json_text(cloud_stats_json(*stats));
}

void load_overview_stats(Shell& shell, const CommandCall& call, const ServiceConfig& config) {
    auto stats = fetch_cloud_stats(shell, config);
    if (!stats) return call.reject(stats.error());
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    auto user = db::load_local_user(**db);
    if (!user) return call.reject(user.error());
    call.resolve_json_text(overview_stats_json(user->handle, *stats));
}

void run_sync_now(Shell& shell, const CommandCall& call, const ServiceConfig& config) {
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    auto stats = refresh_cloud_profile(**db, config);
    if (!stats) return call.reject(stats.error());
    try {
        shell.emit("sync://status", Json{{"message", "refreshed"}, {"ok", true}});
    } catch (...) {
    }
    call.resolve("refreshed");
}

void fetch_presence_command(Shell& shell, const CommandCall& call, const ServiceConfig& config) {
    auto editor_open = shell::arg_bool(call, "editorOpen");
    if (!editor_open) return call.reject(editor_open.error());
    auto db = db::require_db(shell);
    if (!db) return call.reject(db.error());
    call.answer(fetch_presence(**db, config, *editor_open));
}

void check_update(const CommandCall& call, const ServiceConfig& config) {
    auto info = check_desktop_update(
        config, config.own_version.empty() ? configured_version() : config.own_version);
    if (!info) return call.reject(info.error());
    call.resolve_json_text(*info);
}

}  // namespace

const std::string& configured_version() {
    static const std::string version = [] {
        try {
            return Json::parse(embedded::app_config).at("version").get<std::string>();
        } catch (const Json::exception&) {
            return std::string("0.0.0");
        }
    }();
    return version;
}

std::vector<app::CommandSpec> cloud_commands(Config config) {
    using app::CommandKind;
    return {
        {"save_device_tokens", CommandKind::Sync, save_device_tokens_command},
        {"register_device_after_login", CommandKind::Async, register_device},
        {"get_local_stats", CommandKind::Async,
         [config](Shell& s, const CommandCall& c) { get_local_stats(s, c, *config); }},
        {"load_overview_stats", CommandKind::Async,
         [config](Shell& s, const CommandCall& c) { load_overview_stats(s, c, *config); }},
        {"run_sync_now", CommandKind::Async,
         [config](Shell& s, const CommandCall& c) { run_sync_now(s, c, *config); }},
        {"fetch_presence", CommandKind::Async,
         [config](Shell& s, const CommandCall& c) { fetch_presence_command(s, c, *config); }},
        {"check_desktop_update", CommandKind::Async,
         [config](Shell&, const CommandCall& c) { check_update(c, *config); }},
    };
}

}  // namespace tarvelle::cloud

namespace tarvelle::app {

std::vector<CommandSpec> cloud_commands() {
    return cloud::cloud_commands(std::make_shared<const cloud::ServiceConfig>());
}

}  // namespace tarvelle::app
