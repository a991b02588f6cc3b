#pragma once
// Device tokens handed over by page script: stored, and the local user marked linked and
// sync-enabled.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "common/rfc3339.h"
#include "db/store.h"

namespace tarvelle::cloud {

// The stored lifetime is expires_in - 30 s, and never less than 30 s; the expiry is `now` plus
// that. An expiry outside what a timestamp can hold stores nothing. A failure of the patch after
// the tokens were stored leaves them stored.
Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token, std::int64_t expires_in,
                                         Instant now);
Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token, std::int64_t expires_in);

inline constexpr const char* kExpiryOutOfRange = "设备令牌的有效期超出可表示的时间范围";

}  // namespace tarvelle::cloud
