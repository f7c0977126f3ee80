#pragma once

#include <unordered_map>
#include <vector>

#include "models/TDataSource.h"
#include "pictures/Health.h"
#include "pictures/PictureInfo.h"

// A data source whose picture column reads what each picture is ("JPEG 640 × 480, 34 KB",
// "Damaged picture", ...), told from the bytes' header the first time a row is drawn and
// remembered per row. The width and height columns keep their stored values; their tool tips,
// and the picture's, say where those disagree with the picture itself.
class PictureDataSource : public TDataSource
{
    Q_OBJECT
public:
    explicit PictureDataSource(QObject *parent = nullptr);

    // The column named image when it holds binary data, else the first BLOB or VARBINARY
    // column; -1 when there is none.
    static int pictureColumnOf(const RowSet &dataSet);
    int pictureColumn() const { return m_picture; }

    // What the row's picture is, with the reason when it is not fine.
    pictures::Info info(int row) const;
    QByteArray pictureBytes(int row) const;
    bool pictureIsNull(int row) const;
    // The row's key for people: "hn 000000001", or the first column's name and value.
    QString rowKey(int row) const;
    // The stored file name of the picture, when the list has one.
    QString pictureName(int row) const;
    // The stored width and height disagree with the picture's header: the sentence that says so.
    QString sizeMismatch(int row) const;

    // A picture whose header looked fine but whose full decode found it damaged, or was
    // stopped by a bound (State::TooLarge, TooSlow).
    void noteDamaged(int row, const QString &problem, pictures::State state = pictures::State::Damaged);

    using Health = pictures::Health;
    // Every row's picture header, none decoded.
    Health health() const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // PictureProblemRole only: what noteDamaged() notes.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

protected:
    QString binaryText(int row, int column) const override;
    QString binaryToolTip(int row, int column) const override;

private:
    struct Entry
    {
        bool known = false;
        pictures::State state = pictures::State::Null;
        pictures::Format format = pictures::Format::Unknown;
        int width = 0;
        int height = 0;
    };
    void reset();
    const Entry &entry(int row) const;
    void inspectAll() const;
    bool storedSize(int row, qlonglong &width, qlonglong &height) const;

    int m_picture = -1;
    int m_width = -1;
    int m_height = -1;
    int m_fullname = -1;
    int m_key = -1;
    int m_name = -1;
    mutable std::vector<Entry> m_cache;
    std::unordered_map<int, std::pair<pictures::State, QString>> m_decodeProblems;
};
