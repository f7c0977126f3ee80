#pragma once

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

    explicit TDMProject(QObject *owner = nullptr);
    ~TDMProject() override;

    std::shared_ptr<TADOConnection> ADOConn;
    std::shared_ptr<TADODataSet> ADODataSet1;
};

extern TDMProject *DMProject;
