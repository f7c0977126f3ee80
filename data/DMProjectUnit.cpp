#include "data/DMProjectUnit.h"

#include "db/TADOConnection.h"
#include "db/TADODataSet.h"

TDMProject *DMProject = nullptr;

const QString TDMProject::kConnectionString =
    QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;Data Source=marvo");
const QString TDMProject::kCommandText = QStringLiteral("select * from pttype");

TDMProject::TDMProject(QObject *owner, const ErrorDisplay &showError)
    : QObject(owner)
    , ADOConn(std::make_shared<TADOConnection>())
    , ADODataSet1(std::make_shared<TADODataSet>())
{
    ADOConn->setConnectionString(kConnectionString);
    ADOConn->setLoginPrompt(false);
    ADODataSet1->setConnection(ADOConn);
    ADODataSet1->setCursorType(TCursorType::ctStatic);
    ADODataSet1->setCommandText(kCommandText);

    // Each failure is handed over and start-up goes on; a data set whose connection failed to
    // open tries to open it once more.
    try {
        ADOConn->setConnected(true);
    } catch (...) {
        showError(std::current_exception());
    }
    try {
        ADODataSet1->setActive(true);
    } catch (...) {
        showError(std::current_exception());
    }
}

TDMProject::~TDMProject()
{
    ADODataSet1->close();
    ADOConn->close();
}
