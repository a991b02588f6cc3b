#pragma once
// The device's access token as the other requests see it, and what page script learns about the
// device's registration.
#include <cstdint>
#include <string>

#include "cloud/service.h"
#include "common/rfc3339.h"
#include "db/store.h"

namespace tarvelle::cloud {

inline constexpr const char* kNoDeviceTokens = "未注册设备令牌";
inline constexpr const char* kRefreshTokenMissing = "refresh_token 缺失，请重新登录同步";
inline constexpr const char* kRefreshFailed = "刷新令牌失败";
inline constexpr const char* kExpiryOutOfRange = "设备令牌的有效期超出可表示的时间范围";

// Answers the stored access token while it is usable (not empty, expiry at or after now);
// otherwise trades the refresh token for new tokens and stores them. One refresh runs at a time
// (the others use its result), and a token record written while a refresh was under way is kept.
Result<std::string> ensure_access_token(const db::Db& db, const ServiceConfig& config);

// The access token with the generation of the token record it belongs to, so that the caller can
// apply its answer only while that record is still the stored one. When the record was replaced
// or deleted while a refresh was under way, the refreshed token is answered with the generation
// the refresh began from, which no longer matches.
struct DeviceAccess {
    std::string token;
    std::uint64_t generation = 0;
};
Result<DeviceAccess> ensure_device_access(const db::Db& db, const ServiceConfig& config);

// DeviceRegistration: {device_id, hint, ok}; marks the local user linked when tokens are present.
Result<Json> register_device_after_login(const db::Db& db);

// Device tokens handed over by page script: stored, and the local user marked linked and
// sync-enabled. The stored lifetime is expires_in - 30 s, and never less than 30 s; the expiry is
// `now` plus that. An expiry outside what a timestamp can hold stores nothing. A failure of the
// patch after the tokens were stored leaves them stored.
Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token, std::int64_t expires_in,
                                         Instant now);
Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token, std::int64_t expires_in);

}  // namespace tarvelle::cloud
