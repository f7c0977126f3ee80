#include "models/PictureDataSource.h"

#include <algorithm>
#include <mutex>

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QThreadPool>

#include "pictures/PictureCheck.h"
#include "pictures/ReportFile.h"

#include "models/Contrast.h"

using pictures::State;

namespace {

// Verdicts reach the views at most this often, however fast the check runs: a long list's
// hundred thousand verdicts arrive as a few dozen updates, not as a flood of events.
constexpr int kTakeIntervalMs = 50;
// A value copied to the clipboard is cut here; a cell may hold megabytes.
constexpr qsizetype kMaxCopiedText = 32 * 1024;

// Cells are drawn on the palette's base colour.
QBrush warningBrush()
{
    return contrast::warning(QGuiApplication::palette().color(QPalette::Base));
}

QBrush quietBrush()
{
    const QPalette palette = QGuiApplication::palette();
    return contrast::quiet(palette.color(QPalette::Text), palette.color(QPalette::Base));
}

} // namespace

// Verdicts handed over by the check's threads, waiting for this object's thread.
struct PictureDataSource::Inbox
{
    std::mutex mutex;
    std::vector<pictures::RowVerdict> verdicts;
    bool posted = false; // a take is on its way
};

PictureDataSource::PictureDataSource(QObject *parent)
    : TDataSource(parent)
{
    connect(this, &QAbstractItemModel::modelReset, this, &PictureDataSource::reset);
    m_takeLater.setSingleShot(true);
    connect(&m_takeLater, &QTimer::timeout, this, &PictureDataSource::takeVerdicts);
    // The pool waits for its tasks when the program ends: none should be left to wait for.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PictureDataSource::stopCheck);
}

PictureDataSource::~PictureDataSource()
{
    // No verdicts taken in now: nothing may hear of this object's rows any more.
    if (m_check)
        m_check->cancel();
}

int PictureDataSource::pictureColumnOf(const RowSet &dataSet)
{
    if (!dataSet.active())
        return -1;
    const int named = dataSet.fieldIndex(QStringLiteral("image"));
    if (named >= 0 && dataSet.field(named).kind == TFieldKind::Binary && dataSet.field(named).size != 1)
        return named;
    // Pictures live in BLOB and VARBINARY columns; fixed BINARY(n) and BIT(n) hold codes and flags.
    for (int c = 0; c < dataSet.fieldCount(); ++c) {
        const SQLSMALLINT type = dataSet.field(c).sqlType;
        if (type == SQL_LONGVARBINARY || type == SQL_VARBINARY)
            return c;
    }
    return -1;
}

void PictureDataSource::reset()
{
    stopCheck();
    m_check.reset();
    m_cache.clear();
    m_problems.clear();
    m_health = {};
    m_checkedRows = 0;
    m_rowsShown.clear();
    m_picture = m_width = m_height = m_fullname = m_key = m_name = -1;
    const auto ds = dataSet();
    if (!ds || !ds->active())
        return;
    m_picture = pictureColumnOf(*ds);
    m_width = ds->fieldIndex(QStringLiteral("width"));
    m_height = ds->fieldIndex(QStringLiteral("height"));
    m_fullname = ds->fieldIndex(QStringLiteral("fullname"));
    m_name = ds->fieldIndex(QStringLiteral("image_name"));
    m_key = ds->fieldIndex(QStringLiteral("hn"));
    if (m_key < 0 && ds->fieldCount() > 0 && m_picture != 0)
        m_key = 0;
    const int rows = rowCount();
    m_health.hasPictures = m_picture >= 0;
    if (m_picture >= 0) {
        m_cache.resize(size_t(rows));
        m_health.unchecked = rows;
    }
    if (m_fullname >= 0) {
        m_health.withoutName = 0;
        for (int r = 0; r < rows; ++r)
            m_health.withoutName += ds->isNull(r, m_fullname) ? 1 : 0;
    }
    // Once the views have their rows: binding a grid and drawing its first picture on this
    // thread should not have to share the cores with the check's threads.
    if (m_picture >= 0 && rows > 0) {
        m_startPending = true;
        QMetaObject::invokeMethod(this, [this] {
            if (m_startPending)
                startCheck();
        }, Qt::QueuedConnection);
    }
}

bool PictureDataSource::checking() const
{
    return m_startPending || (m_check && !m_check->cancelled() && !checkDone());
}

void PictureDataSource::stopCheck()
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

void PictureDataSource::startCheck()
{
    m_startPending = false;
    if (checking() || m_picture < 0 || checkDone())
        return;
    const auto ds = dataSet();
    if (!ds || !ds->active())
        return;
    // After a stop only the rows still without a verdict: the check's row k is map[k].
    auto map = std::make_shared<std::vector<int>>();
    if (m_checkedRows > 0)
        for (int r = 0; r < int(m_cache.size()); ++r)
            if (!m_cache[size_t(r)].final)
                map->push_back(r);
    m_checkRows = *map;
    const qsizetype count = map->empty() ? qsizetype(m_cache.size()) : qsizetype(map->size());
    const int column = m_picture;
    auto inbox = std::make_shared<Inbox>();
    m_inbox = inbox;
    PictureDataSource *self = this;

    // The workers read the bytes where the data set holds them, which stays as it is while it
    // is open; their own reference keeps it alive however long a decode takes.
    auto reader = [ds, column, map](qsizetype k) {
        const int row = map->empty() ? int(k) : (*map)[size_t(k)];
        return pictures::PictureCheck::Picture{ds->raw(row, column), ds->isNull(row, column)};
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
            QMetaObject::invokeMethod(self, &PictureDataSource::verdictsArrived, Qt::QueuedConnection);
        }
    };
    m_check = pictures::PictureCheck::create(std::move(reader), std::move(sink));
    m_check->prefer(checkRowsOf(m_rowsShown));
    m_check->start(count);
}

void PictureDataSource::rowsShown(const std::vector<int> &rows)
{
    m_rowsShown = rows;
    if (m_check && checking())
        m_check->prefer(checkRowsOf(m_rowsShown));
}

// The check's own numbers of the rows that have no verdict yet.
std::vector<qsizetype> PictureDataSource::checkRowsOf(const std::vector<int> &rows) const
{
    std::vector<qsizetype> out;
    out.reserve(rows.size());
    for (int r : rows) {
        if (r < 0 || r >= int(m_cache.size()) || m_cache[size_t(r)].final)
            continue;
        if (m_checkRows.empty()) {
            out.push_back(r);
        } else {
            const auto at = std::lower_bound(m_checkRows.begin(), m_checkRows.end(), r);
            if (at != m_checkRows.end() && *at == r)
                out.push_back(at - m_checkRows.begin());
        }
    }
    return out;
}

void PictureDataSource::verdictsArrived()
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

void PictureDataSource::takeVerdicts()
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
        if (row < 0 || row >= int(m_cache.size()) || m_cache[size_t(row)].final)
            continue;
        setVerdict(row, v.verdict.info);
        rows.push_back(row);
    }
    // One change per run of neighbouring rows; a scattered batch is one change over its span.
    std::sort(rows.begin(), rows.end());
    std::vector<std::pair<int, int>> runs;
    for (int r : rows) {
        if (!runs.empty() && runs.back().second + 1 >= r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    if (runs.size() > 32)
        runs = {{runs.front().first, runs.back().second}};
    for (const auto &[from, to] : runs)
        emit dataChanged(index(from, m_picture), index(to, m_picture));
    emit healthChanged();
    emit checkProgress(m_checkedRows, rowsToCheck());
    if (checkDone())
        emit checkFinished();
}

bool PictureDataSource::storedSize(int row, qlonglong &width, qlonglong &height) const
{
    if (m_width < 0 || m_height < 0)
        return false;
    const auto ds = dataSet();
    if (ds->isNull(row, m_width) || ds->isNull(row, m_height))
        return false;
    bool okW = false, okH = false;
    width = ds->raw(row, m_width).toLongLong(&okW);
    height = ds->raw(row, m_height).toLongLong(&okH);
    return okW && okH;
}

bool PictureDataSource::differs(int row, const Entry &e) const
{
    qlonglong w = 0, h = 0;
    return e.width > 0 && e.height > 0 && storedSize(row, w, h) && (w != e.width || h != e.height);
}

void PictureDataSource::setVerdict(int row, const pictures::Info &info)
{
    Entry &e = m_cache[size_t(row)];
    if (e.final) {
        m_health.remove(e.state);
        if (e.state == State::Fine && differs(row, e))
            --m_health.sizeDiffers;
    } else {
        --m_health.unchecked;
        ++m_checkedRows;
    }
    e = {true, true, info.state, info.format, info.width, info.height};
    if (info.state != State::Fine)
        m_problems[row] = info.problem;
    else
        m_problems.erase(row);
    m_health.add(e.state);
    if (e.state == State::Fine && differs(row, e))
        ++m_health.sizeDiffers;
}

const PictureDataSource::Entry &PictureDataSource::entry(int row) const
{
    Entry &e = m_cache[size_t(row)];
    if (!e.known) {
        const auto ds = dataSet();
        const pictures::Info i = pictures::inspect(ds->raw(row, m_picture), ds->isNull(row, m_picture));
        e = {true, false, i.state, i.format, i.width, i.height};
    }
    return e;
}

pictures::Info PictureDataSource::info(int row) const
{
    if (m_picture < 0 || row < 0 || row >= rowCount())
        return {};
    const auto ds = dataSet();
    const Entry &e = m_cache[size_t(row)];
    if (!e.final)
        return pictures::inspect(ds->raw(row, m_picture), ds->isNull(row, m_picture));
    pictures::Info i;
    i.state = e.state;
    i.format = e.format;
    i.width = e.width;
    i.height = e.height;
    i.bytes = ds->raw(row, m_picture).size();
    if (const auto found = m_problems.find(row); found != m_problems.end())
        i.problem = found->second;
    return i;
}

bool PictureDataSource::checked(int row) const
{
    return m_picture >= 0 && row >= 0 && row < int(m_cache.size()) && m_cache[size_t(row)].final;
}

QByteArray PictureDataSource::pictureBytes(int row) const
{
    if (m_picture < 0 || row < 0 || row >= rowCount())
        return {};
    return dataSet()->bytes(row, m_picture);
}

bool PictureDataSource::pictureIsNull(int row) const
{
    return m_picture < 0 || row < 0 || row >= rowCount() || dataSet()->isNull(row, m_picture);
}

QString PictureDataSource::rowKey(int row) const
{
    if (m_key < 0 || row < 0 || row >= rowCount())
        return {};
    const auto ds = dataSet();
    return ds->field(m_key).name + QLatin1Char(' ') +
           (ds->isNull(row, m_key) ? QStringLiteral("NULL") : ds->text(row, m_key));
}

QString PictureDataSource::pictureName(int row) const
{
    if (m_name < 0 || row < 0 || row >= rowCount() || dataSet()->isNull(row, m_name))
        return {};
    return dataSet()->text(row, m_name);
}

QString PictureDataSource::sizeMismatch(int row) const
{
    if (m_picture < 0 || row < 0 || row >= rowCount())
        return {};
    qlonglong w = 0, h = 0;
    if (!storedSize(row, w, h))
        return {};
    const Entry &e = entry(row);
    if (e.width <= 0 || e.height <= 0 || (w == e.width && h == e.height))
        return {};
    return pictures::sizeMismatchText(w, h, e.width, e.height);
}

bool PictureDataSource::isProblem(int row) const
{
    if (row < 0 || row >= int(m_cache.size()))
        return false;
    const Entry &e = m_cache[size_t(row)];
    return e.final && (e.state != State::Fine || differs(row, e));
}

int PictureDataSource::verdictRank(int row) const
{
    if (row < 0 || row >= int(m_cache.size()))
        return 7;
    const Entry &e = m_cache[size_t(row)];
    if (!e.final)
        return 6;
    switch (e.state) {
    case State::Damaged:
        return 0;
    case State::TooLarge:
    case State::TooSlow:
        return 1;
    case State::NotPicture:
        return 2;
    case State::Empty:
        return 4;
    case State::Null:
        return 5;
    case State::Fine:
        break;
    }
    return differs(row, e) ? 3 : 7;
}

void PictureDataSource::noteDamaged(int row, const QString &problem, State state)
{
    if (m_picture < 0 || row < 0 || row >= rowCount())
        return;
    if (entry(row).state != State::Fine)
        return;
    pictures::Info i = info(row);
    i.state = state;
    i.problem = problem;
    setVerdict(row, i);
    const QModelIndex cell = index(row, m_picture);
    emit dataChanged(cell, cell);
    emit healthChanged();
    emit checkProgress(m_checkedRows, rowsToCheck());
    if (checkDone())
        emit checkFinished();
}

QString PictureDataSource::binaryText(int row, int column) const
{
    if (column != m_picture)
        return TDataSource::binaryText(row, column);
    const Entry &e = entry(row);
    pictures::Info i;
    i.state = e.state;
    i.format = e.format;
    i.width = e.width;
    i.height = e.height;
    i.bytes = dataSet()->raw(row, column).size();
    const QString text = pictures::summaryText(i);
    // A header that looks right tells nothing yet of the pixels behind it.
    return e.final || e.state != State::Fine ? text : text + QStringLiteral(", checking…");
}

QString PictureDataSource::binaryToolTip(int row, int column) const
{
    if (column != m_picture)
        return TDataSource::binaryToolTip(row, column);
    QString tip = pictures::detailText(info(row));
    const QString mismatch = sizeMismatch(row);
    if (!mismatch.isEmpty())
        tip += QLatin1Char('\n') + mismatch;
    if (!checked(row) && entry(row).state == State::Fine)
        tip += QStringLiteral("\nBeing checked: the whole picture is decoded in the background");
    return tip;
}

QVariant PictureDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || m_picture < 0 || index.row() >= rowCount() || index.column() >= columnCount())
        return TDataSource::data(index, role);
    const int row = index.row(), column = index.column();
    switch (role) {
    case PictureBytesRole:
        return pictureBytes(row);
    case PictureIsNullRole:
        return pictureIsNull(row);
    case PictureKeyRole:
        return rowKey(row);
    case PictureNameRole:
        return pictureName(row);
    case PictureVerdictRole:
        return verdictRank(row);
    case PictureIsProblemRole:
        return isProblem(row);
    default:
        break;
    }
    if (column == m_picture) {
        switch (role) {
        case Qt::DisplayRole:
            return binaryText(row, column);
        case Qt::ToolTipRole:
            return binaryToolTip(row, column);
        case Qt::ForegroundRole: {
            const State s = entry(row).state;
            if (s == State::Damaged || s == State::NotPicture || s == State::TooLarge || s == State::TooSlow)
                return warningBrush();
            if (s == State::Null || s == State::Empty)
                return quietBrush();
            return {};
        }
        default:
            return TDataSource::data(index, role);
        }
    }
    if ((column == m_width || column == m_height) && (role == Qt::ToolTipRole || role == Qt::ForegroundRole)) {
        const QString mismatch = sizeMismatch(row);
        if (!mismatch.isEmpty())
            return role == Qt::ToolTipRole ? QVariant(mismatch) : QVariant(warningBrush());
    }
    return TDataSource::data(index, role);
}

bool PictureDataSource::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != PictureProblemRole || !index.isValid())
        return false;
    const QVariantList bound = value.toList();
    const auto state = bound.size() == 2 ? State(bound[0].toInt()) : State::Damaged;
    if (state != State::Damaged && state != State::TooLarge && state != State::TooSlow)
        return false;
    noteDamaged(index.row(), bound.size() == 2 ? bound[1].toString() : value.toString(), state);
    return true;
}

// ---- The report ----

pictures::ReportLayout PictureDataSource::reportLayout() const
{
    pictures::ReportLayout layout;
    const auto ds = dataSet();
    if (!ds || !ds->active())
        return layout;
    if (m_key >= 0)
        layout.keyNames << ds->field(m_key).name;
    if (m_name >= 0 && m_name != m_key)
        layout.keyNames << ds->field(m_name).name;
    layout.storedSize = m_width >= 0 && m_height >= 0;
    return layout;
}

// A report row from what is known of the row now; usable on any thread with a copy of the entry.
pictures::ReportRow PictureDataSource::makeReportRow(const RowSet &ds, const Columns &c, int row, Entry e,
                                                     const QString &problem)
{
    pictures::ReportRow r;
    for (int column : {c.key, c.name == c.key ? -1 : c.name})
        if (column >= 0)
            r.keys << (ds.isNull(row, column) ? QString() : ds.text(row, column));
    const QByteArrayView bytes = ds.raw(row, c.picture);
    if (e.final) {
        r.info.state = e.state;
        r.info.format = e.format;
        r.info.width = e.width;
        r.info.height = e.height;
        r.info.bytes = bytes.size();
        r.info.problem = problem;
    } else {
        r.info = pictures::inspect(bytes, ds.isNull(row, c.picture));
    }
    r.checked = e.final;
    auto stored = [&](int column) -> std::optional<qlonglong> {
        bool ok = false;
        const qlonglong v = column >= 0 && !ds.isNull(row, column) ? ds.raw(row, column).toLongLong(&ok) : 0;
        return ok ? std::optional<qlonglong>(v) : std::nullopt;
    };
    r.storedWidth = stored(c.width);
    r.storedHeight = stored(c.height);
    const pictures::Info &i = r.info;
    if (i.state == State::Fine && r.storedWidth && r.storedHeight && i.width > 0 && i.height > 0
        && (*r.storedWidth != i.width || *r.storedHeight != i.height))
        r.sizeProblem = pictures::sizeMismatchText(*r.storedWidth, *r.storedHeight, i.width, i.height);
    return r;
}

pictures::ReportRow PictureDataSource::reportRow(int row) const
{
    const auto ds = dataSet();
    if (!ds || m_picture < 0 || row < 0 || row >= rowCount())
        return {};
    const auto found = m_problems.find(row);
    return makeReportRow(*ds, columns(), row, m_cache[size_t(row)], found == m_problems.end() ? QString() : found->second);
}

QString PictureDataSource::tabSeparated(const std::vector<int> &rows) const
{
    const auto ds = dataSet();
    if (!ds || !ds->active())
        return {};
    QStringList names;
    for (int c = 0; c < ds->fieldCount(); ++c)
        names << ds->field(c).name;
    const bool pictures = m_picture >= 0;
    if (pictures)
        names << QStringLiteral("verdict") << QStringLiteral("reason");
    QString text = pictures::tabSeparatedLine(names) + QLatin1Char('\n');
    for (int row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        QStringList fields;
        for (int c = 0; c < ds->fieldCount(); ++c) {
            if (ds->isNull(row, c))
                fields << QString();
            else if (ds->field(c).kind == TFieldKind::Binary)
                fields << binaryText(row, c);
            else
                fields << QString::fromUtf8(ds->raw(row, c).first(qMin(ds->raw(row, c).size(), kMaxCopiedText)));
        }
        if (pictures) {
            const pictures::ReportRow r = reportRow(row);
            fields << pictures::verdictName(r) << pictures::verdictReason(r);
        }
        text += pictures::tabSeparatedLine(fields) + QLatin1Char('\n');
    }
    return text;
}

void PictureDataSource::writeReport(const QString &path, ReportDone done)
{
    // Written out by a worker from a copy of the verdicts: a hundred thousand records would
    // hold the window up. The data set stays as it is while it is open.
    const pictures::ReportLayout layout = reportLayout();
    const auto ds = dataSet();
    const Columns c = columns();
    std::vector<Entry> entries = m_picture >= 0 ? m_cache : std::vector<Entry>();
    std::unordered_map<int, QString> problems = m_problems;
    QPointer<PictureDataSource> self(this);
    QThreadPool::globalInstance()->start([self, layout, ds, c, entries = std::move(entries), problems = std::move(problems),
                                          path, done = std::move(done)] {
        // Written beside the old file and put in its place only whole: a full disk leaves the
        // old report and says so.
        pictures::ReportFile file(path);
        QString error;
        if (!file.open()) {
            error = file.errorString();
        } else {
            pictures::CsvWriter csv(&file);
            csv.writeRecord(pictures::reportHeader(layout));
            for (int r = 0; r < int(entries.size()) && csv.ok(); ++r) {
                const auto found = problems.find(r);
                csv.writeRecord(pictures::reportFields(
                    layout, makeReportRow(*ds, c, r, entries[size_t(r)], found == problems.end() ? QString() : found->second)));
            }
            if (!csv.ok()) {
                error = csv.error();
                file.cancel();
            } else if (!file.commit()) {
                error = file.errorString();
            }
        }
        QMetaObject::invokeMethod(qApp, [self, done, error] {
            if (self && done)
                done(error.isEmpty(), error);
        }, Qt::QueuedConnection);
    });
}
