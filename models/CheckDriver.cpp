#include "models/CheckDriver.h"

#include <algorithm>
#include <mutex>

#include <QCoreApplication>

#include "db/MemoryBudget.h"
#include "pictures/DecodeBudget.h"
#include "pictures/PictureCheck.h"
#include "pictures/VerdictStore.h"

namespace {

// Verdicts reach the views at most this often, however fast the check runs: a long list's
// hundred thousand verdicts arrive as a few dozen updates, not as a flood of events.
constexpr int kTakeIntervalMs = 50;

// The check decodes in what memory is left beside the lists, up to the budget's usual capacity:
// fewer pictures at once when little is left, but never less than one decode's own bound, so
// that a verdict never depends on the memory free (the lists' memory guard counts that much,
// clinical::kCheckMemory); room kept for the window itself.
void fitDecodeBudget()
{
    const qint64 kLeast = pictures::Limits{}.memory;
    constexpr qint64 kKept = 64LL * 1024 * 1024;
    pictures::DecodeBudget &budget = pictures::DecodeBudget::shared();
    static const qint64 usual = budget.capacity();
    const qint64 left = memory::available();
    budget.setCapacity(left < 0 ? usual : std::clamp(left + budget.held() - kKept, std::min(kLeast, usual), usual));
}

} // namespace

// Verdicts handed over by the check's threads, waiting for this object's thread: one queued
// call brings in all that came meanwhile.
struct CheckDriver::Inbox
{
    std::mutex mutex;
    std::vector<pictures::RowVerdict> verdicts;
    bool posted = false; // a take is on its way
};

CheckDriver::CheckDriver(pictures::VerdictStore &store, Taken taken, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_taken(std::move(taken))
{
    m_takeLater.setSingleShot(true);
    connect(&m_takeLater, &QTimer::timeout, this, &CheckDriver::takeVerdicts);
    // The pool waits for its jobs when the program ends: none should be left to wait for.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CheckDriver::stop);
}

CheckDriver::~CheckDriver()
{
    // No verdicts taken in now: nothing may hear of these rows any more.
    if (m_check)
        m_check->cancel();
}

void CheckDriver::newList()
{
    stop();
    m_check.reset();
    m_preferred.clear();
    m_checkRows.reset();
    // Once the views have their rows: binding a grid and drawing its first picture on this
    // thread should not have to share the cores with the check's threads.
    if (m_store.rowCount() > 0) {
        m_startPending = true;
        QMetaObject::invokeMethod(this, [this] {
            if (m_startPending)
                start();
        }, Qt::QueuedConnection);
    }
}

bool CheckDriver::checking() const
{
    return m_startPending || (m_check && !m_check->cancelled() && !m_store.allChecked());
}

void CheckDriver::stop()
{
    m_startPending = false;
    if (m_check)
        m_check->cancel();
    m_takeLater.stop();
    // What the check found before it stopped still counts.
    if (m_inbox)
        takeVerdicts();
    m_inbox.reset();
}

void CheckDriver::start()
{
    m_startPending = false;
    if (checking() || m_store.rowCount() == 0 || m_store.allChecked())
        return;
    // After a stop only the rows still without a verdict: the check's row k is map[k].
    auto map = std::make_shared<std::vector<int>>();
    if (m_store.checkedRows() > 0)
        for (int r = 0; r < m_store.rowCount(); ++r)
            if (!m_store.checked(r))
                map->push_back(r);
    m_checkRows = map;
    const qsizetype count = map->empty() ? qsizetype(m_store.rowCount()) : qsizetype(map->size());
    auto inbox = std::make_shared<Inbox>();
    m_inbox = inbox;
    CheckDriver *self = this;

    // The workers read the bytes where the list holds them; their own copy of the reading
    // function keeps the list alive however long a decode takes.
    auto reader = [picture = m_store.rows().picture, map](qsizetype k) {
        const int row = map->empty() ? int(k) : (*map)[size_t(k)];
        const pictures::VerdictStore::Picture p = picture(row);
        return pictures::PictureCheck::Picture{p.bytes, p.isNull};
    };
    // cancel() returns only once no sink runs any more: `self` is alive whenever this runs.
    auto sink = [inbox, map, self](std::vector<pictures::RowVerdict> &&batch) {
        if (!map->empty())
            for (pictures::RowVerdict &v : batch)
                v.row = (*map)[size_t(v.row)];
        std::lock_guard lock(inbox->mutex);
        if (inbox->verdicts.empty())
            inbox->verdicts = std::move(batch);
        else
            inbox->verdicts.insert(inbox->verdicts.end(), std::make_move_iterator(batch.begin()),
                                   std::make_move_iterator(batch.end()));
        if (!inbox->posted) {
            inbox->posted = true;
            QMetaObject::invokeMethod(self, &CheckDriver::verdictsArrived, Qt::QueuedConnection);
        }
    };
    fitDecodeBudget();
    m_check = pictures::PictureCheck::create(std::move(reader), std::move(sink));
    m_check->prefer(checkRowsOf(m_preferred));
    m_check->start(count);
}

void CheckDriver::prefer(const std::vector<int> &rows)
{
    m_preferred = rows;
    if (m_check && checking())
        m_check->prefer(checkRowsOf(m_preferred));
}

// The check's own numbers of the rows that have no verdict yet.
std::vector<qsizetype> CheckDriver::checkRowsOf(const std::vector<int> &rows) const
{
    std::vector<qsizetype> out;
    out.reserve(rows.size());
    for (int r : rows) {
        if (r < 0 || r >= m_store.rowCount() || m_store.checked(r))
            continue;
        if (!m_checkRows || m_checkRows->empty()) {
            out.push_back(r);
        } else {
            const std::vector<int> &map = *m_checkRows;
            const auto at = std::lower_bound(map.begin(), map.end(), r);
            if (at != map.end() && *at == r)
                out.push_back(at - map.begin());
        }
    }
    return out;
}

void CheckDriver::verdictsArrived()
{
    // The last verdicts go out at once: the list's summary is final then.
    if (m_check && m_check->finished()) {
        m_takeLater.stop();
        takeVerdicts();
        return;
    }
    if (m_takeLater.isActive())
        return;
    const qint64 since = m_lastTake.isValid() ? m_lastTake.elapsed() : kTakeIntervalMs;
    if (since >= kTakeIntervalMs)
        takeVerdicts();
    else
        m_takeLater.start(int(kTakeIntervalMs - since));
}

void CheckDriver::takeVerdicts()
{
    if (!m_inbox)
        return;
    std::vector<pictures::RowVerdict> got;
    {
        std::lock_guard lock(m_inbox->mutex);
        got.swap(m_inbox->verdicts);
        m_inbox->posted = false;
    }
    m_lastTake.restart();
    if (got.empty())
        return;
    std::vector<int> rows;
    rows.reserve(got.size());
    for (const pictures::RowVerdict &v : got) {
        const int row = int(v.row);
        if (row < 0 || row >= m_store.rowCount() || m_store.checked(row))
            continue;
        m_store.setVerdict(row, v.verdict.info);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    if (m_taken)
        m_taken(rows);
}
