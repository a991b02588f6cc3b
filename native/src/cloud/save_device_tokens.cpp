#include "cloud/save_device_tokens.h"

namespace tarvelle::cloud {

Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token, std::int64_t expires_in,
                                         Instant now) {
    const std::int64_t lifetime = expires_in >= 61 ? expires_in - 30 : 30;
    const auto expiry = add_seconds_checked(now, lifetime);
    if (!expiry) return fail(kExpiryOutOfRange);

    if (auto saved = db::save_sync_tokens(db, device_id, access_token, refresh_token,
                                          format_rfc3339(*expiry));
        !saved)
        return fail(saved.error());
    return db::update_local_user(db, Json{{"cloudLinked", true}, {"syncEnabled", true}});
}

Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token,
                                         std::int64_t expires_in) {
    return save_device_tokens(db, device_id, access_token, refresh_token, expires_in,
                              now_instant());
}

}  // namespace tarvelle::cloud
