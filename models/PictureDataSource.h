#pragma once

#include <memory>
#include <vector>

#include "models/CheckDriver.h"
#include "models/ReportExporter.h"
#include "models/TDataSource.h"
#include "pictures/Health.h"
#include "pictures/PictureInfo.h"
#include "pictures/Report.h"
#include "pictures/VerdictStore.h"

// A data source whose picture column reads what each picture is ("JPEG 640 × 480, 34 KB",
// "Damaged picture", ...). When a list arrives every picture in it is checked in the
// background, decoded in full on the thread pool, the rows a view shows first; until its check
// ends a cell tells what the header says and that it is being checked. The width and height
// columns keep their stored values; their tool tips, and the picture's, say where those
// disagree with the picture itself. The verdicts are the store's, the check is the driver's
// and the report the exporter's: this class shows them.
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

    // What a renderer's full decode found of a picture whose header looked fine: damaged, or
    // stopped by a bound (State::TooLarge, TooSlow). Other states are not taken.
    void reportDecoded(int row, pictures::State state, const QString &problem);

    using Health = pictures::Health;
    // The verdicts so far, counted by state.
    Health health() const;

    // The background check: running, stopped (a new Show is on its way) and started again
    // for the rows still without a verdict.
    bool checking() const { return m_driver.checking(); }
    bool checkDone() const { return m_store.allChecked(); }
    qsizetype checkedRows() const { return m_store.checkedRows(); }
    qsizetype rowsToCheck() const { return m_store.rowCount(); }
    void stopCheck() { m_driver.stop(); }
    void startCheck() { m_driver.start(); }
    void rowsShown(const std::vector<int> &rows) override { m_driver.prefer(rows); }

    // The report: one row of it, and the whole list as CSV written on a worker
    // thread (the data set stays as it is while it is open; the verdicts are copied first).
    pictures::ReportRow reportRow(int row) const;
    // The rows' cells as shown, with the verdict and reason, for the clipboard; the first
    // line names the columns.
    QString tabSeparated(const std::vector<int> &rows) const;
    using ReportDone = std::function<void(bool ok, const QString &error)>;
    // Writes the report to `path` (replacing it only once it is written whole) on the thread
    // pool; `done` runs on this object's thread afterwards.
    void writeReport(const QString &path, ReportDone done);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

signals:
    void checkProgress(qsizetype checked, qsizetype total);
    void healthChanged();
    void checkFinished();

protected:
    QString binaryText(int row, int column) const override;
    QString binaryToolTip(int row, int column) const override;

private:
    void reset();
    bool inRange(int row) const { return m_picture >= 0 && row >= 0 && row < m_store.rowCount(); }
    ReportExporter::Columns exportColumns() const { return {m_picture, m_key, m_name}; }
    bool storedSize() const { return m_width >= 0 && m_height >= 0; }
    // The store holds new verdicts for these rows (in order): the views hear of them.
    void verdictsChanged(const std::vector<int> &rows);

    int m_picture = -1;
    int m_width = -1;
    int m_height = -1;
    int m_key = -1;
    int m_name = -1;
    qsizetype m_withoutName = -1;
    pictures::VerdictStore m_store;
    CheckDriver m_driver;
};
