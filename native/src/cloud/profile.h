#pragma once
// The cloud profile copied into the local user, and the account statistics for page script.
#include <cstdint>
#include <string>

#include "cloud/service.h"
#include "db/store.h"

namespace tarvelle::cloud {

inline constexpr const char* kSignInFirst = "请先登录";
inline constexpr const char* kProfileFailed = "读取云端资料失败";
// The token record the profile was asked with was replaced (a new sign-in) before the answer came.
inline constexpr const char* kAccountChanged = "登录状态已变化，请重新读取云端资料";

struct CloudStats {
    std::uint32_t project_count = 0;
    std::uint32_t owned_count = 0;
    std::uint32_t collab_count = 0;
    std::uint32_t doc_count = 0;
    std::uint32_t card_count = 0;
    std::uint32_t display_link_count = 0;
    std::uint32_t pending_invite_count = 0;
    bool operator==(const CloudStats&) const = default;
};

// Non-negative integers give their low 32 bits; everything else, and a `stats` that is not an
// object, gives 0.
CloudStats read_cloud_stats(const Json& stats);
// The seven camelCase members in their fixed order.
std::string cloud_stats_json(const CloudStats& stats);
// OverviewStats: {"username": handle, "stats": CloudStats}, in that order.
std::string overview_stats_json(const std::string& username, const CloudStats& stats);

// The LocalUserPatch for the profile in `data`; `username` stands in for a missing display name.
Json cloud_profile_patch(const Json& data);

// GET /api/me/ with the device's token; copies the profile into the local user (a failure to
// store it is not reported) and answers the statistics.
Result<CloudStats> refresh_cloud_profile(const db::Db& db, const ServiceConfig& config);

}  // namespace tarvelle::cloud
