#pragma once
// What the parts of the Qt shell share: text conversion, pixel rounding and the URL check.
#include <QString>
#include <QUrl>

#include <cmath>
#include <optional>
#include <string>

#include "common/result.h"

namespace tarvelle::qt::detail {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

inline int px(double v) { return static_cast<int>(std::lround(v)); }

inline Status bad_url(const std::string& url) { return fail("invalid url: " + url); }

inline std::optional<QUrl> parse_url(const std::string& url) {
    QUrl u(qs(url));
    if (!u.isValid() || u.scheme().isEmpty()) return std::nullopt;
    return u;
}

}  // namespace tarvelle::qt::detail
