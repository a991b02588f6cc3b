#pragma once
// The desktop update check: the service's version record against the application's own version.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/service.h"

namespace tarvelle::cloud {

inline constexpr const char* kVersionUnreachable = "无法连接版本服务: ";
inline constexpr const char* kVersionStatus = "版本服务返回 ";
inline constexpr const char* kVersionInvalid = "版本响应无效: ";
inline constexpr const char* kVersionFailed = "版本查询失败";

// Trimmed, leading "v"s then "V"s dropped, cut at the first "+" or "-", split at "."; a piece
// that is not a plain decimal below 2^32 reads as 0. Never empty.
std::vector<std::uint32_t> parse_version(std::string_view text);
// By the first three numbers, a missing one counting as 0.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// OSTREL_URL, else VITE_OSTREL_URL, else the configured origin; read at each call, an empty
// value counting as set, trailing "/" removed.
std::string version_origin(const ServiceConfig& config);

// UpdateInfo as JSON text, its members in their fixed order.
Result<std::string> check_desktop_update(const ServiceConfig& config,
                                         const std::string& own_version);

}  // namespace tarvelle::cloud
