#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>

#include "models/TDataSource.h"
#include "pictures/Health.h"
#include "pictures/PictureInfo.h"
#include "pictures/Report.h"

namespace pictures {
class PictureCheck;
struct RowVerdict;
}

// A data source whose picture column reads what each picture is ("JPEG 640 × 480, 34 KB",
// "Damaged picture", ...). When a list arrives every picture in it is checked in the
// background, decoded in full on the thread pool, the rows a view shows first; until its check
// ends a cell tells what the header says and that it is being checked. The width and height
// columns keep their stored values; their tool tips, and the picture's, say where those
// disagree with the picture itself.
class PictureDataSource : public TDataSource
{
    Q_OBJECT
public:
    explicit PictureDataSource(QObject *parent = nullptr);
    ~PictureDataSource() override;

    int pictureColumn() const { return m_picture; }

    // What the row's picture is, with the reason when it is not fine: the check's verdict once
    // it has one, else what the header says.
    pictures::Info info(int row) const;
    // The row's check has ended (or its header alone already tells what is wrong).
    bool checked(int row) const;
    QByteArray pictureBytes(int row) const;
    bool pictureIsNull(int row) const;
    // The row's key for people: "hn 000000001", or the first column's name and value.
    QString rowKey(int row) const;
    // The stored file name of the picture, when the list has one.
    QString pictureName(int row) const;
    // The stored width and height disagree with the picture's header: the sentence that says so.
    QString sizeMismatch(int row) const;

    // Not fine, as far as known: NULL, empty, not a picture, damaged, or a stored size that
    // differs. A row whose check has not ended is no problem yet.
    bool isProblem(int row) const;
    // Worst first: damaged, too large or too slow to check, not a picture, stored size
    // differs, empty, NULL, not yet checked, fine.
    int verdictRank(int row) const;

    // A picture whose header looked fine but whose full decode found it damaged, or was
    // stopped by a bound (State::TooLarge, TooSlow).
    void noteDamaged(int row, const QString &problem, pictures::State state = pictures::State::Damaged);

    using Health = pictures::Health;
    // The verdicts so far, counted by state.
    Health health() const { return m_health; }

    // The background check: running, stopped (a new Show is on its way) and started again
    // for the rows still without a verdict.
    bool checking() const;
    bool checkDone() const { return m_checkedRows == qsizetype(m_cache.size()); }
    qsizetype checkedRows() const { return m_checkedRows; }
    qsizetype rowsToCheck() const { return qsizetype(m_cache.size()); }
    void stopCheck();
    void startCheck();
    void rowsShown(const std::vector<int> &rows) override;

    // The report: its columns, one row of it, and the whole list as CSV written on a worker
    // thread (the data set stays as it is while it is open; the verdicts are copied first).
    pictures::ReportLayout reportLayout() const;
    pictures::ReportRow reportRow(int row) const;
    // The rows' cells as shown, with the verdict and reason, for the clipboard; the first
    // line names the columns.
    QString tabSeparated(const std::vector<int> &rows) const;
    using ReportDone = std::function<void(bool ok, const QString &error)>;
    // Writes the report to `path` (replacing it only once it is written whole) on the thread
    // pool; `done` runs on this object's thread afterwards.
    void writeReport(const QString &path, ReportDone done);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // PictureProblemRole only: what noteDamaged() notes.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

signals:
    void checkProgress(qsizetype checked, qsizetype total);
    void healthChanged();
    void checkFinished();

protected:
    QString binaryText(int row, int column) const override;
    QString binaryToolTip(int row, int column) const override;

private:
    struct Entry
    {
        bool known = false; // the header has been read
        bool final = false; // the check has said its last word
        pictures::State state = pictures::State::Null;
        pictures::Format format = pictures::Format::Unknown;
        int width = 0;
        int height = 0;
        bool trailing = false; // damaged by bytes after the picture's end
    };
    struct Inbox;
    struct Columns
    {
        int picture, width, height, key, name;
    };
    Columns columns() const { return {m_picture, m_width, m_height, m_key, m_name}; }
    static pictures::ReportRow makeReportRow(const RowSet &ds, const Columns &c, int row, Entry e, const QString &problem);
    void reset();
    const Entry &entry(int row) const;
    bool storedSize(int row, qlonglong &width, qlonglong &height) const;
    bool differs(int row, const Entry &e) const;
    void setVerdict(int row, const pictures::Info &info);
    std::vector<qsizetype> checkRowsOf(const std::vector<int> &rows) const;
    void verdictsArrived();
    void takeVerdicts();

    int m_picture = -1;
    int m_width = -1;
    int m_height = -1;
    int m_fullname = -1;
    int m_key = -1;
    int m_name = -1;
    mutable std::vector<Entry> m_cache;
    // Why a checked picture is not fine, for the rows whose check said so.
    std::unordered_map<int, QString> m_problems;
    Health m_health;
    qsizetype m_checkedRows = 0;

    std::shared_ptr<pictures::PictureCheck> m_check;
    bool m_startPending = false;
    std::vector<int> m_rowsShown;
    std::vector<int> m_checkRows; // the check's row k is this row; empty: row k is row k
    std::shared_ptr<Inbox> m_inbox;
    QTimer m_takeLater;
    QElapsedTimer m_lastTake;
};
