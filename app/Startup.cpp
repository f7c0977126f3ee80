#include "app/Startup.h"

#include <malloc.h>

#include <QApplication>

#include "widgets/Application.h"
#include "data/DMProjectUnit.h"
#include "ui/OrvaneUnit.h"

void setUpProcess()
{
    // Fetches and picture decodes run on threads of their own, and each thread that allocates
    // would get a heap of its own that keeps what it freed: a few heaps serve them as fast.
    mallopt(M_ARENA_MAX, 4);
}

void createApplicationObjects()
{
    setUpProcess();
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
