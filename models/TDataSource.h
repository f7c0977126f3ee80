#pragma once

#include <memory>
#include <vector>

#include <QAbstractTableModel>

#include "db/RowSet.h"
#include "models/Roles.h"

// The link between a data set and the grids that show it: a read-only table model whose
// columns are the data set's fields and whose rows are its records.
class TDataSource : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Roles { RawBytesRole = ::RawBytesRole, IsNullRole = ::IsNullRole };
    // Text longer than this is cut in the cell; the tool tip has it whole, up to its own limit.
    static constexpr int kMaxCellText = 200;
    // Longer than this even the tool tip is cut: laying out megabytes of text would hold the
    // window for seconds each time the pointer rests on the cell.
    static constexpr int kMaxToolTipText = 4000;

    explicit TDataSource(QObject *parent = nullptr);
    ~TDataSource() override;

    std::shared_ptr<RowSet> dataSet() const { return m_dataSet; }
    void setDataSet(std::shared_ptr<RowSet> dataSet);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The rows a view shows now (and is about to), for work done row by row to do them first.
    virtual void rowsShown(const std::vector<int> &rows) { Q_UNUSED(rows); }

protected:
    // How a binary value reads in its cell; the picture views give pictures their own text.
    virtual QString binaryText(int row, int column) const;
    virtual QString binaryToolTip(int row, int column) const;

private:
    std::shared_ptr<RowSet> m_dataSet;
};
