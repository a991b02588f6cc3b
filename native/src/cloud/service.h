#pragma once
// What the requests to the service share: the origin, the whole-request time-outs, the clock that
// decides whether a stored token has expired, and how the service's answer wrapper is read.
// Production uses the defaults; tests point the origin at a loopback server and shorten the
// time-outs.
#include <chrono>
#include <functional>
#include <string>

#include "common/result.h"
#include "common/rfc3339.h"
#include "config/settings.h"

namespace tarvelle::cloud {

struct ServiceConfig {
    std::string origin{settings::WEB_ORIGIN};
    std::chrono::milliseconds account_timeout{30'000};  // tokens, profile, presence
    std::chrono::milliseconds version_timeout{12'000};  // desktop version check
    std::function<Instant()> now = now_instant;
    std::string own_version;  // empty: the version in the application configuration
};

// Only an object with at least one member is looked into.
inline bool has_members(const Json& value) {
    return value.is_object() && !value.empty();
}

// The member `key` of an object; nothing for a missing member or a value that is no object.
inline const Json* find_member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Compact JSON text; invalid UTF-8 in a string becomes U+FFFD instead of throwing.
inline std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `message` when it is JSON text (also empty), else the request's own text.
inline std::string envelope_error(const Json& body, const char* fallback) {
    if (has_members(body)) {
        const auto it = body.find("message");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

inline bool is_2xx(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace tarvelle::cloud
