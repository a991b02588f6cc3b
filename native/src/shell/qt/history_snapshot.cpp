#include "shell/qt/history_snapshot.h"

#include <QDataStream>
#include <QIODevice>
#include <QWebEngineHistory>

namespace tarvelle::qt {

HistorySnapshot::HistorySnapshot(const QWebEngineHistory& history)
    : count_(history.count()), index_(history.currentItemIndex()) {
    QDataStream out(&saved_, QIODevice::WriteOnly);
    out << history;
}

bool HistorySnapshot::restore(QWebEngineHistory& history) const {
    if (saved_.isEmpty() || index_ < 0) return false;
    QDataStream in(saved_);
    in >> history;
    return history.count() == count_ && history.currentItemIndex() == index_;
}

}  // namespace tarvelle::qt
