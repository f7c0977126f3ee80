/*
 * Runs the program's stages in their fixed order, and returns before QApplication exists when an
 * option was answered.
 */
#include <QApplication>

#include "app/CommandLine.h"
#include "app/Startup.h"

int main(int argc, char *argv[])
{
    if (const auto code = answerInformationOptions(argc, argv))
        return *code;
    QApplication application(argc, argv);
    createApplicationObjects();
    const int code = runApplication();
    endApplication(code);
    return code;
}
