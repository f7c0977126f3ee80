#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace pictures {
class PictureCheck;
class VerdictStore;
}

// Checks a list's pictures in the background and puts their verdicts into the list's verdict
// store, on this object's thread: the rows a view shows first, and after a stop only the rows
// still without a verdict. Verdicts come in batches, at most every few tens of milliseconds,
// however fast the check runs.
class CheckDriver : public QObject
{
public:
    // The rows whose verdicts have just gone into the store, in order.
    using Taken = std::function<void(const std::vector<int> &rows)>;

    CheckDriver(pictures::VerdictStore &store, Taken taken, QObject *parent = nullptr);
    ~CheckDriver() override;

    // The store holds a new list: no check of the old one goes on, and this one's starts once
    // the views have their rows.
    void newList();
    bool checking() const;
    void stop();
    void start();
    void prefer(const std::vector<int> &rows);

private:
    struct Inbox;
    std::vector<qsizetype> checkRowsOf(const std::vector<int> &rows) const;
    void verdictsArrived();
    void takeVerdicts();

    pictures::VerdictStore &m_store;
    Taken m_taken;
    std::shared_ptr<pictures::PictureCheck> m_check;
    bool m_startPending = false;
    std::vector<int> m_preferred;
    std::shared_ptr<const std::vector<int>> m_checkRows; // the check's row k is this row; none or empty: row k is row k
    std::shared_ptr<Inbox> m_inbox;
    QTimer m_takeLater;
    QElapsedTimer m_lastTake;
};
