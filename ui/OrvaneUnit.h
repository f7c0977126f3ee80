#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

class CheckProgress;
class ChecksPaused;
class ConnectionHistory;
class KeysWindow;
#include "data/ListLoader.h"
#include "ui/CommandRunner.h"
#include "ui/FetchWithProgress.h"
#include "widgets/BusyCursor.h"

class QLabel;
class QModelIndex;
class ConnectionGroup;
class TADOConnection;
class TADODataSet;
class TDataSource;
class TDBGrid;

namespace Ui {
class TFormOrvane;
}

// The main window: the connection settings, Connect and Show, and the two picture lists.
// Connect and Show start their command and return; the command goes on as its work off this
// thread comes back, the window taking no input meanwhile but Escape, which cancels it.
class TFormOrvane : public QWidget
{
    Q_OBJECT
public:
    explicit TFormOrvane(QWidget *parent = nullptr);
    ~TFormOrvane() override;

    // The connection, data set and data source that the last Connect or Show made.
    std::shared_ptr<TADOConnection> adoConnec() const { return AdoConnec; }
    std::shared_ptr<TADODataSet> adsSet() const { return ADSset; }
    std::shared_ptr<TDataSource> adsSource() const { return ADSource; }

    bool commandRunning() const { return m_command->running(); }

public slots:
    void btConnectClick();
    void Button1Click();

signals:
    // A command has ended: its last box closed, or it was cancelled.
    void commandFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    using Wait = CommandRunner::Wait;
    using Steps = std::vector<CommandRunner::Step>;

    // A picture in a window of its own, above this one.
    void openPicture(const QModelIndex &row);
    Wait openConnection();
    Steps setShowDataIMGPatient();
    Steps setShowDataIMGPerson();
    // Opens one of Show's lists whole into a data set (clinical::openPatientList, openPersonList).
    using OpenList = clinical::ListReport (*)(TADODataSet &, const ConnectionFactory &, const TADODataSet::FetchProgress &);
    Steps fillList(const QString &query, TDBGrid *grid, QLabel *countLabel, const QString &caption, OpenList read);
    Wait failed(std::exception_ptr error, const QString &text, bool show);
    void showSecurity(const std::exception *error = nullptr);
    void stopServerWork();
    void applyFonts();
    void setUpKeyboard();
    void stopChecks();
    // The count's tool tip: the picture check's summary, and what the grid shows of the list.
    static void updateCountTip(TDBGrid *grid, QLabel *countLabel);

    std::unique_ptr<Ui::TFormOrvane> ui;
    std::shared_ptr<TADOConnection> AdoConnec;
    // The further connections Show opens beside AdoConnec; a cancel stops them too.
    std::shared_ptr<ConnectionGroup> m_listConnections;
    // The checks of this Show's new lists, held while the window's thread has the rest of Show
    // to do (see Button1Click); the command owns them.
    std::weak_ptr<ChecksPaused> m_newChecks;
    std::shared_ptr<TADODataSet> ADSset;
    std::shared_ptr<TDataSource> ADSource;
    CheckProgress *m_checkProgress = nullptr;
    CommandRunner *m_command = nullptr;
    ConnectionHistory *m_history = nullptr;
    KeysWindow *m_keys = nullptr;
    // The hourglass cursor, shown while a list is being filled.
    std::optional<BusyCursor> m_hourglass;
};

extern TFormOrvane *FormOrvane;
