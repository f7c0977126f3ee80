#include "models/TDataSource.h"

#include <limits>

#include "pictures/PictureInfo.h"

namespace {

// The UTF-8 text with at most limit characters, cut with an ellipsis. A character takes at
// most four bytes, so only the start of a long value is decoded: a value may hold megabytes.
QString cutText(QByteArrayView raw, qsizetype limit, bool *wasCut = nullptr)
{
    const qsizetype decoded = 4 * (limit + 1);
    QString text = QString::fromUtf8(raw.size() > decoded ? raw.first(decoded) : raw);
    const bool cut = raw.size() > decoded || text.size() > limit;
    if (cut) {
        // Never half of a character from outside the Basic Multilingual Plane.
        text.truncate(text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
        text += QChar(0x2026);
    }
    if (wasCut)
        *wasCut = cut;
    return text;
}

} // namespace

TDataSource::TDataSource(QObject *parent)
    : QAbstractTableModel(parent)
{
}

TDataSource::~TDataSource() = default;

void TDataSource::setDataSet(std::shared_ptr<RowSet> dataSet)
{
    beginResetModel();
    m_dataSet = std::move(dataSet);
    endResetModel();
}

int TDataSource::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_dataSet)
        return 0;
    // A view counts rows in int; a larger result shows its first 2^31 - 1 rows.
    return int(qMin<qsizetype>(m_dataSet->recordCount(), std::numeric_limits<int>::max()));
}

int TDataSource::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_dataSet || !m_dataSet->active())
        return 0;
    return m_dataSet->fieldCount();
}

QVariant TDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_dataSet || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int row = index.row();
    const int column = index.column();
    const auto &field = m_dataSet->field(column);
    const bool null = m_dataSet->isNull(row, column);

    switch (role) {
    case Qt::DisplayRole: {
        if (null)
            return {};
        if (field.kind == TFieldKind::Binary)
            return binaryText(row, column);
        QString text = cutText(m_dataSet->raw(row, column), kMaxCellText);
        // A line break would hide the rest of the value in a one-line cell.
        for (QChar &ch : text)
            if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QLatin1Char('\t'))
                ch = QLatin1Char(' ');
        return text;
    }
    case Qt::ToolTipRole:
        if (null)
            return {};
        if (field.kind == TFieldKind::Binary)
            return binaryToolTip(row, column);
        if (m_dataSet->raw(row, column).size() > kMaxCellText) {
            bool cut = false;
            cutText(m_dataSet->raw(row, column), kMaxCellText, &cut);
            if (cut)
                return cutText(m_dataSet->raw(row, column), kMaxToolTipText);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (field.isNumeric())
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case RawBytesRole:
        return null ? QVariant() : QVariant(m_dataSet->bytes(row, column));
    case IsNullRole:
        return null;
    default:
        return {};
    }
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal && m_dataSet && section >= 0 && section < columnCount())
        return m_dataSet->field(section).name;
    // The grid's indicator column marks the current record; rows carry no numbers.
    return {};
}

Qt::ItemFlags TDataSource::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString TDataSource::binaryText(int row, int column) const
{
    const qsizetype n = m_dataSet->raw(row, column).size();
    if (n == 0)
        return QStringLiteral("(empty)");
    if (n <= 16)
        return QStringLiteral("0x") + QString::fromLatin1(m_dataSet->raw(row, column).toByteArray().toHex().toUpper());
    return QStringLiteral("(BLOB %1)").arg(pictures::sizeText(n));
}

QString TDataSource::binaryToolTip(int row, int column) const
{
    return QStringLiteral("%1 bytes").arg(m_dataSet->raw(row, column).size());
}
