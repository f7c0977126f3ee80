#include "app/Startup.h"

#include <QApplication>

#include "controls/Application.h"
#include "data/DMProjectUnit.h"
#include "ui/OrvaneUnit.h"

void createApplicationObjects()
{
    Application::initialize();
    FormOrvane = new TFormOrvane();
    DMProject = new TDMProject(qApp);
}

int runApplication()
{
    FormOrvane->showMaximized();
    const int code = QApplication::exec();
    delete FormOrvane;
    FormOrvane = nullptr;
    delete DMProject;
    DMProject = nullptr;
    return code;
}
