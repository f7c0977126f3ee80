#pragma once

#include <memory>

#include <QTableView>

class TDataSource;

// A read-only grid over a data source: a title row, an indicator column that marks the
// current record, whole-row selection that stays visible without the focus, resizable columns.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    std::shared_ptr<TDataSource> dataSource() const { return m_dataSource; }
    // Holds the data source (and so its data set) until another one replaces it.
    void setDataSource(std::shared_ptr<TDataSource> dataSource);

    // The current record's row, or -1 when there is none.
    int currentRow() const;

signals:
    void currentRowChanged(int row);

private:
    std::shared_ptr<TDataSource> m_dataSource;
};
