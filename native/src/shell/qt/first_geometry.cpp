#include "shell/qt/first_geometry.h"

#include <algorithm>

namespace tarvelle::qt {

std::optional<QRect> first_geometry(QSize size, QSize minimum, QRect available) {
    if (available.isEmpty()) return std::nullopt;
    if (size.width() <= available.width() && size.height() <= available.height()) return std::nullopt;
    const QSize cut(std::max(std::min(size.width(), available.width()), minimum.width()),
                    std::max(std::min(size.height(), available.height()), minimum.height()));
    const int x = available.x() + std::max(0, (available.width() - cut.width()) / 2);
    const int y = available.y() + std::max(0, (available.height() - cut.height()) / 2);
    return QRect(QPoint(x, y), cut);
}

}  // namespace tarvelle::qt
