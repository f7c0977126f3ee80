#include "app/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <malloc.h>

#include <QApplication>
#include <QDeadlineTimer>

#include "exec/Executor.h"
#include "widgets/Application.h"
#include "data/DMProjectUnit.h"
#include "ui/OrvaneUnit.h"

namespace {

// How long the end waits, counted from the end of the message loop, for work that the closing
// window cancelled: long enough for a KILL QUERY to reach a server that answers even on a busy
// machine (it takes a few milliseconds on an idle one), short enough that the process is gone
// within a second of the window.
constexpr int kGraceMs = 800;

// When that wait ends; set as the message loop ends.
std::optional<QDeadlineTimer> workDeadline;

} // namespace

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
    // The module's failures are shown as they happen, each before the module goes on.
    DMProject = new TDMProject(qApp, [](std::exception_ptr error) { Application::showException(error); });
}

int runApplication()
{
    FormOrvane->showMaximized();
    const int code = QApplication::exec();
    workDeadline = QDeadlineTimer(kGraceMs);
    delete FormOrvane;
    FormOrvane = nullptr;
    delete DMProject;
    DMProject = nullptr;
    return code;
}

void endApplication(int code)
{
    const QDeadlineTimer deadline = workDeadline.value_or(QDeadlineTimer(kGraceMs));
    if (exec::waitForAll(deadline))
        return;
    // No destructor of a static, nor the application object's, may run while a job is still
    // inside the driver: the process ends here without them. Nothing that is left writes what
    // the user keeps, except a picture report still being written, which QSaveFile leaves
    // unwritten rather than cut short.
    std::fflush(nullptr);
    std::_Exit(code);
}
