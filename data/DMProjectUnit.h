#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QObject>

class TADOConnection;
class TADODataSet;

// The start-up data module: the data source marvo and its pttype table, opened when the
// module is made and kept open for the life of the program.
class TDMProject : public QObject
{
    Q_OBJECT
public:
    static const QString kConnectionString;
    static const QString kCommandText;
    // Takes an error raised while the module opens a component, as it is raised; the module
    // goes on with its next component once it returns. Start-up shows it with the
    // application's standard error display.
    using ErrorDisplay = std::function<void(std::exception_ptr error)>;

    TDMProject(QObject *owner, const ErrorDisplay &showError);
    ~TDMProject() override;

    std::shared_ptr<TADOConnection> ADOConn;
    std::shared_ptr<TADODataSet> ADODataSet1;
};

extern TDMProject *DMProject;
