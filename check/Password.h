#pragma once

#include <optional>

#include <QString>

struct CheckOptions;

// Where the password comes from, in this order: the file named by --password-file, the
// environment variable ORVANE_PASSWORD (set, even to nothing), the terminal (asked for
// without echo on /dev/tty). With a data source and none of these, the data source's own.
struct PasswordSource
{
    std::optional<QString> password; // none: leave it to the data source
    QString error;                   // why there is none where one is needed
    QString warning;                 // a password file that others can read
};
PasswordSource obtainPassword(const CheckOptions &options);
