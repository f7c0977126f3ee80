#pragma once

#include <optional>

// --help and --version, answered before Qt starts so that they need no display and open no
// connection. Returns the exit code when one of them was given; otherwise the window program
// starts as usual and the rest of the command line changes nothing.
std::optional<int> answerInformationOptions(int argc, const char *const argv[]);
