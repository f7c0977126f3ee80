/*
 * Serves a data set's rows to the views with a verdict on each picture. A model reset leads to
 * reset(), which finds the columns by name, hands the store functions that read the rows, and
 * starts the driver on the new list. Verdicts then come back through verdictsChanged(), which
 * turns them into dataChanged and progress signals; reportDecoded() feeds a renderer's finding
 * into the same path. data() and the text methods read the store at each call, so what a cell
 * shows follows the store's present state. The report methods pass the same store, or a copy of
 * it, to an exporter.
 */
#include "models/PictureDataSource.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include "exec/Executor.h"
#include "models/Contrast.h"

using pictures::State;

namespace {

// Cells are drawn on the palette's base colour.
QBrush warningBrush()
{
    return contrast::warning(QGuiApplication::palette().color(QPalette::Base));
}

// The palette is read at each call, so a changed palette takes effect the next time a view asks
// for the colour.
QBrush quietBrush()
{
    const QPalette palette = QGuiApplication::palette();
    return contrast::quiet(palette.color(QPalette::Text), palette.color(QPalette::Base));
}

// No number comes back for a missing column (-1), a NULL, or text that is not wholly an integer in
// range: "640" gives 640, "640.5" and an empty value give nothing. The column test has to come
// first, as isNull() would otherwise be asked about column -1.
std::optional<qlonglong> storedNumber(const RowSet &rows, int row, int column)
{
    if (column < 0 || rows.isNull(row, column))
        return std::nullopt;
    bool ok = false;
    const qlonglong v = rows.raw(row, column).toLongLong(&ok);
    return ok ? std::optional<qlonglong>(v) : std::nullopt;
}

} // namespace

// The driver is constructed from the store, so m_store must stay declared ahead of m_driver in the
// class.
PictureDataSource::PictureDataSource(QObject *parent)
    : TDataSource(parent)
    , m_driver(m_store, [this](const std::vector<int> &rows) { verdictsChanged(rows); })
{
    // Slots run in the order they were connected, so connecting here lets reset() renew the
    // columns and the store before a view attached later reacts to the same signal.
    connect(this, &QAbstractItemModel::modelReset, this, &PictureDataSource::reset);
}

PictureDataSource::~PictureDataSource() = default;

void PictureDataSource::reset()
{
    // The check is stopped before the store's rows are replaced, and told of the new list only
    // after the store has them; both ways out of this method keep that order.
    m_driver.stop();
    m_picture = m_width = m_height = m_key = m_name = -1;
    m_withoutName = -1;
    const auto ds = dataSet();
    if (!ds || !ds->active()) {
        m_store.reset({});
        m_driver.newList();
        return;
    }
    m_picture = pictureColumnOf(*ds);
    m_width = ds->fieldIndex(QStringLiteral("width"));
    m_height = ds->fieldIndex(QStringLiteral("height"));
    const int fullname = ds->fieldIndex(QStringLiteral("fullname"));
    m_name = ds->fieldIndex(QStringLiteral("image_name"));
    m_key = ds->fieldIndex(QStringLiteral("hn"));
    // Without an "hn" column the first column names the row, unless that column is the picture
    // itself; then m_key stays -1 and rowKey() returns an empty string.
    if (m_key < 0 && ds->fieldCount() > 0 && m_picture != 0)
        m_key = 0;
    const int rows = rowCount();
    // Counts the records whose fullname is NULL. The count stays -1 when the list has no such
    // column, which keeps "not known" apart from "none".
    if (fullname >= 0) {
        m_withoutName = 0;
        for (int r = 0; r < rows; ++r)
            m_withoutName += ds->isNull(r, fullname) ? 1 : 0;
    }
    pictures::VerdictStore::Rows reading;
    if (m_picture >= 0) {
        reading.count = rows;
        // The store and the check read the bytes where the data set holds them, which stays as
        // it is while it is open; the functions' own reference keeps it alive.
        reading.picture = [ds, column = m_picture](int row) {
            return pictures::VerdictStore::Picture{ds->raw(row, column), ds->isNull(row, column)};
        };
        // A stored size can be compared only when both columns exist. The column numbers are
        // captured by value, so the function does not depend on members that a later reset
        // changes.
        if (m_width >= 0 && m_height >= 0)
            reading.storedSize = [ds, width = m_width, height = m_height](int row) {
                return pictures::VerdictStore::StoredSize{storedNumber(*ds, row, width), storedNumber(*ds, row, height)};
            };
    }
    m_store.reset(std::move(reading));
    m_driver.newList();
}

void PictureDataSource::verdictsChanged(const std::vector<int> &rows)
{
    // One change per run of neighbouring rows; a scattered batch is one change over its span.
    std::vector<std::pair<int, int>> runs;
    // Expects ascending rows: 3, 4, 5, 9 become the runs 3–5 and 9–9. A repeated row falls into
    // the run it already ends.
    for (int r : rows) {
        if (!runs.empty() && runs.back().second + 1 >= r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    // Bounds the signals to 32 per batch. Beyond that the single span also covers rows in between
    // that did not change, which costs a repaint but misses none.
    if (runs.size() > 32)
        runs = {{runs.front().first, runs.back().second}};
    for (const auto &[from, to] : runs)
        emit dataChanged(index(from, m_picture), index(to, m_picture));
    emit healthChanged();
    emit checkProgress(checkedRows(), rowsToCheck());
    // Tested on each call, so a verdict reported after all rows are checked emits checkFinished
    // again; receivers must bear repeats.
    if (checkDone())
        emit checkFinished();
}

PictureDataSource::Health PictureDataSource::health() const
{
    // The store counts the states; whether there is a picture column and how many names are
    // missing is known only here.
    Health h = m_store.health();
    h.hasPictures = m_picture >= 0;
    h.withoutName = m_withoutName;
    return h;
}

pictures::Info PictureDataSource::info(int row) const
{
    return inRange(row) ? m_store.info(row) : pictures::Info();
}

bool PictureDataSource::checked(int row) const
{
    return inRange(row) && m_store.checked(row);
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
    return inRange(row) ? m_store.sizeMismatch(row) : QString();
}

bool PictureDataSource::isProblem(int row) const
{
    return m_store.isProblem(row);
}

int PictureDataSource::verdictRank(int row) const
{
    return m_store.verdictRank(row);
}

void PictureDataSource::reportDecoded(int row, State state, const QString &problem)
{
    // Only a picture still held as Fine can be downgraded, so a second report for the same row
    // changes nothing and an earlier reason is kept.
    if (state != State::Damaged && state != State::TooLarge && state != State::TooSlow)
        return;
    if (!inRange(row) || m_store.state(row) != State::Fine)
        return;
    // Starts from the stored info so that all but the state and the reason stays as it was.
    pictures::Info i = m_store.info(row);
    i.state = state;
    i.problem = problem;
    m_store.setVerdict(row, i);
    verdictsChanged({row});
}

QString PictureDataSource::binaryText(int row, int column) const
{
    if (column != m_picture)
        return TDataSource::binaryText(row, column);
    const pictures::Info i = m_store.info(row);
    const QString text = pictures::summaryText(i);
    // A header that looks right tells nothing yet of the pixels behind it.
    return m_store.checked(row) || i.state != State::Fine ? text : text + QStringLiteral(", checking…");
}

QString PictureDataSource::binaryToolTip(int row, int column) const
{
    if (column != m_picture)
        return TDataSource::binaryToolTip(row, column);
    const pictures::Info i = info(row);
    QString tip = pictures::detailText(i);
    const QString mismatch = sizeMismatch(row);
    if (!mismatch.isEmpty())
        tip += QLatin1Char('\n') + mismatch;
    if (!checked(row) && i.state == State::Fine)
        tip += QStringLiteral("\nBeing checked: the whole picture is decoded in the background");
    return tip;
}

QVariant PictureDataSource::data(const QModelIndex &index, int role) const
{
    // With no picture column the picture roles go to the base class too, like any other role.
    if (!index.isValid() || m_picture < 0 || index.row() >= rowCount() || index.column() >= columnCount())
        return TDataSource::data(index, role);
    const int row = index.row(), column = index.column();
    // These roles describe the row, so they give the same answer whichever column the index names.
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
            const State s = m_store.state(row);
            if (s == State::Damaged || s == State::NotPicture || s == State::TooLarge || s == State::TooSlow
                || s == State::Unverified)
                return warningBrush();
            if (s == State::Null || s == State::Empty)
                return quietBrush();
            // An invalid QVariant leaves the view to use its own text colour.
            return {};
        }
        default:
            return TDataSource::data(index, role);
        }
    }
    // When the sizes agree, or nothing can be compared, the mismatch is empty and the cell falls
    // through to the base class.
    if ((column == m_width || column == m_height) && (role == Qt::ToolTipRole || role == Qt::ForegroundRole)) {
        const QString mismatch = sizeMismatch(row);
        if (!mismatch.isEmpty())
            return role == Qt::ToolTipRole ? QVariant(mismatch) : QVariant(warningBrush());
    }
    return TDataSource::data(index, role);
}

// ---- The report ----

pictures::ReportRow PictureDataSource::reportRow(int row) const
{
    // The exporter gets a bare pointer; the shared pointer from dataSet() lasts until the end of
    // this statement, so the exporter must not be kept beyond it.
    return ReportExporter(dataSet().get(), exportColumns(), m_store, storedSize()).row(row);
}

QString PictureDataSource::tabSeparated(const std::vector<int> &rows) const
{
    return ReportExporter(dataSet().get(), exportColumns(), m_store, storedSize())
        .tabSeparated(rows, [this](int row, int column) { return binaryText(row, column); });
}

void PictureDataSource::writeReport(const QString &path, ReportDone done)
{
    // Written out by a worker from a copy of the verdicts: a hundred thousand records would
    // hold the window up. The data set stays as it is while it is open.
    const std::shared_ptr<const RowSet> ds = dataSet();
    auto verdicts = std::make_shared<const pictures::VerdictStore>(m_store);
    const ReportExporter::Columns columns = exportColumns();
    const bool stored = storedSize();
    const QString outOfMemory = QStringLiteral("the memory ran out");
    // `done` is copied, not moved, because the catch block below still needs it once this function
    // has been moved into the call.
    auto written = [done, outOfMemory](QFuture<QString> ended) {
        QString error;
        try {
            // result() rethrows what the worker threw, so memory running out during the write
            // arrives here and is reported as an ordinary failure. An empty string means success.
            error = ended.result();
        } catch (const std::bad_alloc &) {
            error = outOfMemory;
        }
        if (done)
            done(error.isEmpty(), error);
    };
    try {
        exec::run(
            exec::Lane::Work, this,
            [ds, verdicts, columns, stored, path] { return ReportExporter(ds.get(), columns, *verdicts, stored).write(path); },
            std::move(written));
    } catch (const std::bad_alloc &) {
        // No room left for a worker: said as a write that failed, after this call as always.
        QMetaObject::invokeMethod(this, [done, outOfMemory] {
            if (done)
                done(false, outOfMemory);
        }, Qt::QueuedConnection);
    }
}
