#include "models/PictureDataSource.h"

#include <algorithm>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QtConcurrent/QtConcurrentMap>

using pictures::State;

PictureDataSource::PictureDataSource(QObject *parent)
    : TDataSource(parent)
{
    connect(this, &QAbstractItemModel::modelReset, this, &PictureDataSource::reset);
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
    m_cache.clear();
    m_decodeProblems.clear();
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
    if (m_picture >= 0)
        m_cache.resize(size_t(rowCount()));
}

const PictureDataSource::Entry &PictureDataSource::entry(int row) const
{
    Entry &e = m_cache[size_t(row)];
    if (!e.known) {
        const auto ds = dataSet();
        const pictures::Info i = pictures::inspect(ds->raw(row, m_picture), ds->isNull(row, m_picture));
        e = {true, i.state, i.format, i.width, i.height};
    }
    return e;
}

pictures::Info PictureDataSource::info(int row) const
{
    if (m_picture < 0 || row < 0 || row >= rowCount())
        return {};
    const auto ds = dataSet();
    pictures::Info i = pictures::inspect(ds->raw(row, m_picture), ds->isNull(row, m_picture));
    const auto noted = m_decodeProblems.find(row);
    if (noted != m_decodeProblems.end() && i.state == State::Fine) {
        i.state = noted->second.first;
        i.problem = noted->second.second;
    }
    return i;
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
    return QStringLiteral("The stored width × height, %1 × %2, differ from the picture's own %3 × %4")
        .arg(w)
        .arg(h)
        .arg(e.width)
        .arg(e.height);
}

void PictureDataSource::noteDamaged(int row, const QString &problem, State state)
{
    if (m_picture < 0 || row < 0 || row >= rowCount())
        return;
    Entry &e = m_cache[size_t(row)];
    entry(row);
    if (e.state != State::Fine)
        return;
    e.state = state;
    m_decodeProblems[row] = {state, problem};
    const QModelIndex cell = index(row, m_picture);
    emit dataChanged(cell, cell);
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
    return pictures::summaryText(i);
}

QString PictureDataSource::binaryToolTip(int row, int column) const
{
    if (column != m_picture)
        return TDataSource::binaryToolTip(row, column);
    QString tip = pictures::detailText(info(row));
    const QString mismatch = sizeMismatch(row);
    if (!mismatch.isEmpty())
        tip += QLatin1Char('\n') + mismatch;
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
            if (s == State::Damaged || s == State::NotPicture)
                return QBrush(QColor(0xb0, 0x00, 0x20));
            if (s == State::Null || s == State::Empty)
                return QBrush(QColor(0x70, 0x70, 0x70));
            return {};
        }
        default:
            return TDataSource::data(index, role);
        }
    }
    if ((column == m_width || column == m_height) && (role == Qt::ToolTipRole || role == Qt::ForegroundRole)) {
        const QString mismatch = sizeMismatch(row);
        if (!mismatch.isEmpty())
            return role == Qt::ToolTipRole ? QVariant(mismatch) : QVariant(QBrush(QColor(0xb0, 0x00, 0x20)));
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

void PictureDataSource::inspectAll() const
{
    // Headers are independent and each row's entry is its own: a long list is shared out on
    // the thread pool, so the window is not held up by a hundred thousand of them.
    constexpr int kRowsPerTask = 8192;
    const int rows = rowCount();
    std::vector<int> starts;
    for (int r = 0; r < rows; r += kRowsPerTask)
        starts.push_back(r);
    QtConcurrent::blockingMap(starts, [this, rows](int from) {
        for (int r = from, to = qMin(rows, from + kRowsPerTask); r < to; ++r)
            entry(r);
    });
}

PictureDataSource::Health PictureDataSource::health() const
{
    Health h;
    const auto ds = dataSet();
    if (!ds || !ds->active())
        return h;
    const int rows = rowCount();
    if (m_picture >= 0) {
        h.hasPictures = true;
        inspectAll();
        for (int r = 0; r < rows; ++r)
            h.add(entry(r).state);
    }
    if (m_fullname >= 0) {
        h.withoutName = 0;
        for (int r = 0; r < rows; ++r)
            h.withoutName += ds->isNull(r, m_fullname) ? 1 : 0;
    }
    return h;
}

