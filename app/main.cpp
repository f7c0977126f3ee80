#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QThreadPool>

#include "app/CommandLine.h"
#include "app/Startup.h"

namespace {

// How long the end waits for the work of a command that the closing window cancelled.
constexpr int kGraceMs = 500;

} // namespace

int main(int argc, char *argv[])
{
    if (const auto code = answerInformationOptions(argc, argv))
        return *code;
    QApplication application(argc, argv);
    createApplicationObjects();
    const int code = runApplication();
    // A cancelled command's job may still wait on the network (a connection being opened to a
    // server that never answers, a frozen server), and the application object's end would wait
    // for it. The window and the module have let go of their connections; the kernel closes
    // what the job still holds.
    if (!QThreadPool::globalInstance()->waitForDone(kGraceMs)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
