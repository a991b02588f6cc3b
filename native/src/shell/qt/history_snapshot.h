#pragma once
// A page's history as it was at one moment, to put back whole: the engine offers no way to drop
// an entry, only to rebuild the history from its saved form.
#include <QByteArray>

class QWebEngineHistory;

namespace tarvelle::qt {

class HistorySnapshot {
public:
    HistorySnapshot() = default;
    explicit HistorySnapshot(const QWebEngineHistory& history);

    int count() const { return count_; }
    int index() const { return index_; }
    // Rebuilds the history; the engine loads the current entry anew, into a new document (from
    // its cache where it has it). False if the engine did not take it.
    bool restore(QWebEngineHistory& history) const;

private:
    QByteArray saved_;
    int count_ = -1;
    int index_ = -1;
};

}  // namespace tarvelle::qt
