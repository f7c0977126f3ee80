/*
 * Answers two options that only print text, and turns the outcome of the printing into an exit
 * code. The search stops at the first of them on the command line, and one helper writes the text
 * and reports whether it really reached standard output. Nothing here uses Qt.
 */
#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace {

const char helpText[] =
    "Usage: orvane [--help | --version]\n"
    "\n"
    "Shows every record of the patient and person picture tables of a clinical information\n"
    "system's MySQL or MariaDB database in two read-only grids, and says which pictures are\n"
    "fine. The server, database, port, user name and password are typed into the window;\n"
    "Orvane never writes to the database.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Any other argument is ignored, apart from Qt's own options such as -platform.\n"
    "\n"
    "Orvane connects through the ODBC driver registered as \"MySQL ODBC 5.1 Driver\" and at\n"
    "start-up opens the ODBC data source marvo; orvane(1), odbcinst.ini(5) and odbc.ini(5)\n"
    "say how to set them up. ORVANE_SSL_MODE and ORVANE_SSL_CA in the environment choose how\n"
    "the connection is secured (see orvane(1)).\n";

int print(const char *text)
{
    // fputs may do no more than fill stdio's buffer, so a write error can first show at the flush
    // below.
    std::fputs(text, stdout);
    // A full disk or a closed pipe is an error too, not a silent success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("orvane: writing to standard output");
        return 1;
    }
    return 0;
}

} // namespace

std::optional<int> answerInformationOptions(int argc, const char *const argv[])
{
    // Starts at 1 because argv[0] is the program's name; "--version --help" prints the version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return print(helpText);
        if (std::strcmp(argv[i], "--version") == 0)
            return print("orvane " ORVANE_VERSION "\n");
    }
    return std::nullopt;
}
