#include "db/store.h"

#include <sqlite3.h>

#include <cstdio>

#include "common/rfc3339.h"
#include "common/utf8.h"
#include "crypto/protect.h"
#include "db/sqlite_util.h"

namespace tarvelle::db {

Db::Db(sqlite3* connection) : connection_(connection) {}

Db::~Db() {
    if (connection_) sqlite3_close_v2(connection_);
}

namespace {

// Caller holds the lock.
Result<LocalUser> read_local_user(sqlite3* conn) {
    auto stmt = prepare(conn,
                        "SELECT id, display_name, handle, email, phone_number, avatar_url, sub, "
                        "cloud_linked, sync_enabled FROM local_user LIMIT 1");
    if (!stmt) return fail(stmt.error());
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return fail("Query returned no rows");
    if (rc != SQLITE_ROW) return fail(sqlite_error(conn));

    LocalUser user;
    std::string* texts[] = {&user.id,           &user.display_name, &user.handle, &user.email,
                            &user.phone_number, &user.avatar_url,   &user.sub};
    for (int i = 0; i < 7; ++i) {
        auto value = column_text(stmt->get(), i);
        if (!value) return fail(value.error());
        *texts[i] = std::move(*value);
    }
    auto linked = column_integer(stmt->get(), 7);
    if (!linked) return fail(linked.error());
    auto enabled = column_integer(stmt->get(), 8);
    if (!enabled) return fail(enabled.error());
    user.cloud_linked = *linked != 0;
    user.sync_enabled = *enabled != 0;
    return user;
}

void apply_text(const Json& patch, const char* key, std::string& field) {
    auto it = patch.find(key);
    if (it != patch.end() && it->is_string()) field = trim_unicode_whitespace(it->get_ref<const std::string&>());
}

void apply_flag(const Json& patch, const char* key, bool& field) {
    auto it = patch.find(key);
    if (it != patch.end() && it->is_boolean()) field = it->get<bool>();
}

void apply_patch(const Json& patch, LocalUser& user) {
    if (!patch.is_object()) return;
    apply_text(patch, "display_name", user.display_name);
    apply_text(patch, "displayName", user.display_name);
    apply_text(patch, "email", user.email);
    apply_text(patch, "phone_number", user.phone_number);
    apply_text(patch, "phoneNumber", user.phone_number);
    apply_text(patch, "avatar_url", user.avatar_url);
    apply_text(patch, "avatarUrl", user.avatar_url);
    apply_text(patch, "sub", user.sub);
    apply_text(patch, "handle", user.handle);
    apply_text(patch, "username", user.handle);
    apply_flag(patch, "cloud_linked", user.cloud_linked);
    apply_flag(patch, "cloudLinked", user.cloud_linked);
    apply_flag(patch, "sync_enabled", user.sync_enabled);
    apply_flag(patch, "syncEnabled", user.sync_enabled);
}

void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u00%02x", c);
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

Result<LocalUser> load_local_user(const Db& db) {
    auto lock = db.lock();
    return read_local_user(db.connection());
}

namespace {

// Caller holds the lock.
Result<LocalUser> patch_local_user(sqlite3* conn, const Json& patch) {
    auto user = read_local_user(conn);
    if (!user) return user;
    apply_patch(patch, *user);
    const std::string now = now_rfc3339();

    auto stmt = prepare(conn,
                        "UPDATE local_user SET display_name=?1, handle=?2, email=?3, "
                        "phone_number=?4, avatar_url=?5, sub=?6, cloud_linked=?7, "
                        "sync_enabled=?8, updated_at=?9 WHERE id=?10");
    if (!stmt) return fail(stmt.error());
    sqlite3_stmt* s = stmt->get();
    Status bound;
    (bound = bind_text(conn, s, 1, user->display_name)) &&
        (bound = bind_text(conn, s, 2, user->handle)) &&
        (bound = bind_text(conn, s, 3, user->email)) &&
        (bound = bind_text(conn, s, 4, user->phone_number)) &&
        (bound = bind_text(conn, s, 5, user->avatar_url)) &&
        (bound = bind_text(conn, s, 6, user->sub)) &&
        (bound = bind_int(conn, s, 7, user->cloud_linked ? 1 : 0)) &&
        (bound = bind_int(conn, s, 8, user->sync_enabled ? 1 : 0)) &&
        (bound = bind_text(conn, s, 9, now)) && (bound = bind_text(conn, s, 10, user->id));
    if (!bound) return fail(bound.error());
    if (auto done = step_done(conn, s); !done) return fail(done.error());
    return user;
}

}  // namespace

Result<LocalUser> update_local_user(const Db& db, const Json& patch) {
    // One lock taking across the read and the write, so two patches at the same moment cannot
    // write back fields the other has just changed.
    auto lock = db.lock();
    return patch_local_user(db.connection(), patch);
}

Result<std::optional<LocalUser>> update_local_user_if_tokens(const Db& db, std::uint64_t generation,
                                                             const Json& patch) {
    auto lock = db.lock();
    if (db.tokens_generation() != generation) return std::optional<LocalUser>();
    auto user = patch_local_user(db.connection(), patch);
    if (!user) return fail(user.error());
    return std::optional<LocalUser>(std::move(*user));
}

std::string local_user_json(const LocalUser& user) {
    std::string out = "{\"id\":";
    append_json_string(out, user.id);
    out += ",\"displayName\":";
    append_json_string(out, user.display_name);
    out += ",\"handle\":";
    append_json_string(out, user.handle);
    out += ",\"email\":";
    append_json_string(out, user.email);
    out += ",\"phoneNumber\":";
    append_json_string(out, user.phone_number);
    out += ",\"avatarUrl\":";
    append_json_string(out, user.avatar_url);
    out += ",\"sub\":";
    append_json_string(out, user.sub);
    out += ",\"cloudLinked\":";
    out += user.cloud_linked ? "true" : "false";
    out += ",\"syncEnabled\":";
    out += user.sync_enabled ? "true" : "false";
    out += '}';
    return out;
}

namespace {

// Caller holds the lock; the texts are sealed already.
Status write_sync_tokens(const Db& db, const std::string& device_id,
                         const std::string& sealed_access, const std::string& sealed_refresh,
                         const std::string& access_expires_at) {
    sqlite3* conn = db.connection();
    auto stmt = prepare(conn,
                        "INSERT INTO sync_tokens (id, device_id, access_token, refresh_token, "
                        "access_expires_at)\n"
                        "VALUES (1, ?1, ?2, ?3, ?4)\n"
                        "ON CONFLICT(id) DO UPDATE SET\n"
                        "device_id=excluded.device_id,\n"
                        "access_token=excluded.access_token,\n"
                        "refresh_token=excluded.refresh_token,\n"
                        "access_expires_at=excluded.access_expires_at");
    if (!stmt) return fail(stmt.error());
    sqlite3_stmt* s = stmt->get();
    Status bound;
    (bound = bind_text(conn, s, 1, device_id)) && (bound = bind_text(conn, s, 2, sealed_access)) &&
        (bound = bind_text(conn, s, 3, sealed_refresh)) &&
        (bound = bind_text(conn, s, 4, access_expires_at));
    if (!bound) return bound;
    if (auto done = step_done(conn, s); !done) return done;
    ++db.tokens_generation();
    return {};
}

struct SealedPair {
    std::string access;
    std::string refresh;
};

Result<SealedPair> seal_pair(const std::string& access_token, const std::string& refresh_token) {
    auto sealed_access = crypto::protect_secret(access_token);
    if (!sealed_access) return fail(sealed_access.error());
    auto sealed_refresh = crypto::protect_secret(refresh_token);
    if (!sealed_refresh) return fail(sealed_refresh.error());
    return SealedPair{std::move(*sealed_access), std::move(*sealed_refresh)};
}

}  // namespace

Status save_sync_tokens(const Db& db, const std::string& device_id, const std::string& access_token,
                        const std::string& refresh_token, const std::string& access_expires_at) {
    // Sealed before the lock is taken: the key may have to be looked up first.
    auto sealed = seal_pair(access_token, refresh_token);
    if (!sealed) return fail(sealed.error());
    auto lock = db.lock();
    return write_sync_tokens(db, device_id, sealed->access, sealed->refresh, access_expires_at);
}

Result<std::optional<std::uint64_t>> replace_sync_tokens(const Db& db, std::uint64_t generation,
                                                         const std::string& device_id,
                                                         const std::string& access_token,
                                                         const std::string& refresh_token,
                                                         const std::string& access_expires_at) {
    auto sealed = seal_pair(access_token, refresh_token);
    if (!sealed) return fail(sealed.error());
    auto lock = db.lock();
    if (db.tokens_generation() != generation) return std::optional<std::uint64_t>();
    if (auto written =
            write_sync_tokens(db, device_id, sealed->access, sealed->refresh, access_expires_at);
        !written)
        return fail(written.error());
    return std::optional<std::uint64_t>(db.tokens_generation());
}

Result<std::optional<SyncTokens>> load_sync_tokens(const Db& db) {
    auto marked = load_marked_sync_tokens(db);
    if (!marked) return fail(marked.error());
    return std::move(marked->tokens);
}

Result<MarkedSyncTokens> load_marked_sync_tokens(const Db& db) {
    SyncTokens tokens;
    std::uint64_t generation;
    {
        auto lock = db.lock();
        generation = db.tokens_generation();
        sqlite3* conn = db.connection();
        auto stmt = prepare(conn,
                            "SELECT device_id, access_token, refresh_token, access_expires_at "
                            "FROM sync_tokens WHERE id=1");
        if (!stmt) return fail(stmt.error());
        const int rc = sqlite3_step(stmt->get());
        if (rc == SQLITE_DONE) return MarkedSyncTokens{std::nullopt, generation};
        if (rc != SQLITE_ROW) return fail(sqlite_error(conn));
        std::string* fields[] = {&tokens.device_id, &tokens.access_token, &tokens.refresh_token,
                                 &tokens.access_expires_at};
        for (int i = 0; i < 4; ++i) {
            auto value = column_text(stmt->get(), i);
            if (!value) return fail(value.error());
            *fields[i] = std::move(*value);
        }
    }
    auto access = crypto::unprotect_secret(tokens.access_token);
    if (!access) return fail(access.error());
    auto refresh = crypto::unprotect_secret(tokens.refresh_token);
    if (!refresh) return fail(refresh.error());
    tokens.access_token = std::move(*access);
    tokens.refresh_token = std::move(*refresh);
    return MarkedSyncTokens{std::move(tokens), generation};
}

Result<bool> sync_tokens_sealed(const Db& db) {
    auto lock = db.lock();
    sqlite3* conn = db.connection();
    auto stmt = prepare(conn, "SELECT access_token, refresh_token FROM sync_tokens");
    if (!stmt) return fail(stmt.error());
    int rc;
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
        for (int i = 0; i < 2; ++i) {
            auto value = column_text(stmt->get(), i);
            if (!value) return fail(value.error());
            if (crypto::is_protected(*value)) return true;
        }
    }
    if (rc != SQLITE_DONE) return fail(sqlite_error(conn));
    return false;
}

Status clear_sync_tokens(const Db& db) {
    auto lock = db.lock();
    sqlite3* conn = db.connection();
    auto stmt = prepare(conn, "DELETE FROM sync_tokens");
    if (!stmt) return fail(stmt.error());
    if (auto done = step_done(conn, stmt->get()); !done) return done;
    ++db.tokens_generation();
    return {};
}

}  // namespace tarvelle::db
