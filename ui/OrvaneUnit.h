#pragma once

#include <functional>
#include <memory>

#include <QWidget>

class CheckProgress;
class QLabel;
class QModelIndex;
class TADOConnection;
class TADODataSet;
class TDataSource;
class TDBGrid;

namespace Ui {
class TFormOrvane;
}

// The main window: the connection settings, Connect and Show, and the two picture lists.
class TFormOrvane : public QWidget
{
    Q_OBJECT
public:
    explicit TFormOrvane(QWidget *parent = nullptr);
    ~TFormOrvane() override;

    // The objects the commands made last.
    std::shared_ptr<TADOConnection> adoConnec() const { return AdoConnec; }
    std::shared_ptr<TADODataSet> adsSet() const { return ADSset; }
    std::shared_ptr<TDataSource> adsSource() const { return ADSource; }

public slots:
    void btConnectClick();
    void Button1Click();

private:
    // A picture in a window of its own, above this one.
    void openPicture(const QModelIndex &row);
    void openConnection();
    void setShowDataIMGPatient();
    void setShowDataIMGPerson();
    void fillList(const QString &query, TDBGrid *grid, QLabel *countLabel, const QString &caption,
                  const std::function<void(TADODataSet &, const std::function<void(qsizetype)> &)> &open);
    void applyFonts();
    void stopChecks();
    // The count's tool tip: the picture check's summary, and what the grid shows of the list.
    static void updateCountTip(TDBGrid *grid, QLabel *countLabel);

protected:
    void closeEvent(QCloseEvent *event) override;

private:

    std::unique_ptr<Ui::TFormOrvane> ui;
    std::shared_ptr<TADOConnection> AdoConnec;
    std::shared_ptr<TADODataSet> ADSset;
    std::shared_ptr<TDataSource> ADSource;
    CheckProgress *m_checkProgress = nullptr;
};

extern TFormOrvane *FormOrvane;
