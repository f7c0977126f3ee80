// orvane-check's command line in memory: what each option sets, and the message for each wrong
// argument, word for word, since scripts and monitoring configurations match on them.
#include <QSysInfo>
#include <QTest>

#include "check/Options.h"
#include "check/Summary.h"

namespace {

// Follows the option's name in the message, hence the leading space. The rows put "--password" or
// "-p" in front of it.
const QString kRefused = QStringLiteral(
    " is refused: every user of this machine can read a program's arguments. Give the password in the "
    "environment variable ORVANE_PASSWORD, in a file named by --password-file FILE, or type it when asked");

// Puts a program name in front, as in a real argument list, so the rows hold just what a user
// types after it.
ParsedOptions parse(const QStringList &arguments)
{
    return parseOptions(QStringList{QStringLiteral("orvane-check")} + arguments);
}

// The parsed options as "name=value" words, one per field, so that a row names only the fields
// it is about.
QStringList described(const CheckOptions &o)
{
    QStringList ignored;
    // Turns the verdicts back into their words in the order they are held, so a row such as
    // "ignore=NULL|empty" checks order and repeats too.
    for (const Verdict verdict : o.monitor.ignored)
        ignored << verdictWord(verdict);
    // A threshold that was not given shows as "-", and its pointer-like field is read only when
    // set. The part is K/N, such as "2/4".
    return {
        QStringLiteral("server=") + o.settings.server,
        QStringLiteral("port=") + o.settings.port,
        QStringLiteral("database=") + o.settings.database,
        QStringLiteral("user=") + o.settings.username,
        QStringLiteral("userGiven=%1").arg(o.userGiven),
        QStringLiteral("password=") + o.settings.password,
        QStringLiteral("dsn=") + o.dsn,
        QStringLiteral("passwordFile=") + o.passwordFile,
        QStringLiteral("report=") + o.report,
        QStringLiteral("part=%1/%2").arg(o.part).arg(o.parts),
        QStringLiteral("memory=%1").arg(o.memoryLimit),
        QStringLiteral("nagios=%1").arg(o.nagios),
        QStringLiteral("warning=") + (o.monitor.warning ? o.monitor.warning->text : QStringLiteral("-")),
        QStringLiteral("critical=") + (o.monitor.critical ? o.monitor.critical->text : QStringLiteral("-")),
        QStringLiteral("ignore=") + ignored.join(QLatin1Char('|')),
        QStringLiteral("metrics=") + o.metrics,
        QStringLiteral("history=") + o.history,
        QStringLiteral("full=%1").arg(o.full),
        QStringLiteral("help=%1").arg(o.help),
        QStringLiteral("version=%1").arg(o.version),
    };
}

} // namespace

// Qt Test runs each function once per row of the function with the same name and "_data" at its
// end. One pair checks the resulting fields, the other the error text.
class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        // The default server is this machine's name, so the expected value is worked out at run
        // time and holds on whatever machine runs the test.
        const QString host = QSysInfo::machineHostName();
        // With no arguments the limit is 268435456 bytes, which is 256 MiB, and the work is one
        // part of one.
        QTest::newRow("defaults") << QStringList()
                                  << QStringList{"server=" + host, "port=3306", "database=marvo", "user=sa", "userGiven=0",
                                                 "password=", "dsn=", "report=", "part=1/1", "memory=268435456", "nagios=0",
                                                 "warning=-", "critical=-", "ignore=", "metrics=", "history=", "full=0",
                                                 "help=0", "version=0"};
        // Covers both ways to give a value, as the next argument and after "=". userGiven becomes
        // 1, which tells a user name typed by the caller from the default.
        QTest::newRow("connection") << QStringList{"--server", "db1", "--port=3307", "--database", "other", "--user", "u"}
                                    << QStringList{"server=db1", "port=3307", "database=other", "user=u", "userGiven=1"};
        QTest::newRow("the last of a repeated option") << QStringList{"--server", "a", "--server=b"} << QStringList{"server=b"};
        // The argument is split at its first "=" and the rest is the value as it stands.
        QTest::newRow("a value after = keeps its own =") << QStringList{"--server=a=b"} << QStringList{"server=a=b"};
        // An empty value replaces the default here, so the port is "" and not 3306. The options
        // for the data source and the report, metrics and history files refuse an empty value
        // instead.
        QTest::newRow("an empty value after =") << QStringList{"--server=", "--port="} << QStringList{"server=", "port="};
        // A value is the next argument, whatever it looks like.
        QTest::newRow("a value that looks like an option") << QStringList{"--server", "--port", "--user", "-p"}
                                                           << QStringList{"server=--port", "port=3306", "user=-p", "userGiven=1"};
        // The path is kept as text: the row creates no such file and still expects no error.
        QTest::newRow("dsn and password file") << QStringList{"--dsn", "clinic", "--password-file", "/run/pw"}
                                               << QStringList{"dsn=clinic", "passwordFile=/run/pw"};
        // G counts in powers of 1024: 1 * 1024 * 1024 * 1024 = 1073741824.
        QTest::newRow("report, part, memory") << QStringList{"--report", "r.csv", "--part", "2/4", "--memory-limit", "1G"}
                                              << QStringList{"report=r.csv", "part=2/4", "memory=1073741824"};
        // 65536 * 1024 = 67108864 bytes, or 64 MiB.
        QTest::newRow("memory in kibibytes and bytes") << QStringList{"--memory-limit", "65536K"} << QStringList{"memory=67108864"};
        // The lower bound is inclusive: 48 * 1048576 = 50331648 is accepted, while 47M has its own
        // row among the refused ones.
        QTest::newRow("memory at its least") << QStringList{"--memory-limit=48M"} << QStringList{"memory=50331648"};
        // The list is split at commas, spaces around a word are dropped, and the empty piece after
        // the last comma is skipped, so "NULL, empty," gives two verdicts. Both ranges keep the
        // text as typed.
        QTest::newRow("plugin") << QStringList{"--nagios", "--warning", "10:", "--critical", "@1:5", "--ignore", "NULL, empty,"}
                                << QStringList{"nagios=1", "warning=10:", "critical=@1:5", "ignore=NULL|empty"};
        QTest::newRow("history") << QStringList{"--history", "h.db", "--full", "--metrics", "m.prom"}
                                 << QStringList{"history=h.db", "full=1", "metrics=m.prom"};
        QTest::newRow("help") << QStringList{"--help"} << QStringList{"help=1", "version=0"};
        QTest::newRow("short help") << QStringList{"-h"} << QStringList{"help=1"};
        // Both flags are set; the parser does not choose between them.
        QTest::newRow("help and version") << QStringList{"--version", "--help"} << QStringList{"help=1", "version=1"};
        // A switch ignores a value given after "=".
        QTest::newRow("switches with a value") << QStringList{"--help=x", "--version=1", "--nagios=no"}
                                               << QStringList{"help=1", "version=1", "nagios=1"};
    }
    void accepted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const ParsedOptions parsed = parse(arguments);
        // Checked first, with the parser's own message shown on failure, because the fields mean
        // little once parsing has failed.
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        const QStringList got = described(parsed.options);
        // contains() compares whole list entries, not parts of them. "server=" therefore matches
        // an empty server and not "server=db1".
        for (const QString &field : expected)
            QVERIFY2(got.contains(field), qPrintable(field + QStringLiteral(" not in ") + got.join(QLatin1Char(' '))));
    }

    // Each row gives the exact message. A plain literal streamed into the QString column is
    // converted from UTF-8, which the "≤" in the --part messages depends on.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // The name is what the message should quote: for an argument with two dashes the text
        // before "=", otherwise the whole argument.
        const auto unknown = [](const char *name) { return QStringLiteral("unknown argument \"%1\" (see --help)").arg(QLatin1String(name)); };
        QTest::newRow("--password") << QStringList{"--password", "secret"} << "--password" + kRefused;
        // The message stops at the option's name, so the value after "=" does not appear in it.
        QTest::newRow("--password=") << QStringList{"--password=secret"} << "--password" + kRefused;
        QTest::newRow("-p") << QStringList{"-p", "secret"} << "-p" + kRefused;
        // The refusal comes before the check for a missing value; otherwise this would say that
        // --password needs a value.
        QTest::newRow("--password at the end") << QStringList{"--password"} << "--password" + kRefused;

        QTest::newRow("unknown option") << QStringList{"--colour"} << unknown("--colour");
        // Quotes "--colour" without "=red", since the name is cut off before it is looked up.
        QTest::newRow("unknown option with a value") << QStringList{"--colour=red"} << unknown("--colour");
        QTest::newRow("a word") << QStringList{"report.csv"} << unknown("report.csv");
        QTest::newRow("a lone dash") << QStringList{"-"} << unknown("-");
        // "--" does not end the options here; it is refused like any other unknown name, before
        // --help is reached.
        QTest::newRow("a double dash") << QStringList{"--", "--help"} << unknown("--");
        QTest::newRow("a long name after one dash") << QStringList{"-server", "db1"} << unknown("-server");
        QTest::newRow("-help") << QStringList{"-help"} << unknown("-help");
        QTest::newRow("a short name after two dashes") << QStringList{"--h"} << unknown("--h");
        // Arguments with one dash are not split at "=", so the whole "-h=1" is looked up and
        // quoted.
        QTest::newRow("-h with a value") << QStringList{"-h=1"} << unknown("-h=1");
        QTest::newRow("-p with a value") << QStringList{"-p=secret"} << unknown("-p=secret");
        QTest::newRow("short names together") << QStringList{"-hp"} << unknown("-hp");
        // Names must match in full; a shortened name is not completed, even when it could mean
        // just one option.
        QTest::newRow("a prefix of a name") << QStringList{"--serv", "db1"} << unknown("--serv");
        QTest::newRow("a name in capitals") << QStringList{"--HELP"} << unknown("--HELP");
        // --server takes exactly one argument, so "db2" is left as a word of its own, and such
        // words are not accepted.
        QTest::newRow("a word after a value") << QStringList{"--server", "db1", "db2"} << unknown("db2");

        QTest::newRow("no value") << QStringList{"--server"} << "--server needs a value";
        QTest::newRow("no value for --history") << QStringList{"--nagios", "--history"} << "--history needs a value";
        QTest::newRow("empty dsn") << QStringList{"--dsn="} << "--dsn needs the name of an ODBC data source";
        // An empty next argument counts as an empty value, not as a missing one, so the message
        // differs from "needs a value".
        QTest::newRow("empty report") << QStringList{"--report", ""}
                                      << "--report needs a file name (or leave it out for standard output)";
        QTest::newRow("empty metrics") << QStringList{"--metrics="} << "--metrics needs a file name";
        QTest::newRow("empty history") << QStringList{"--history="} << "--history needs a file name";
        // In turn: K below 1, K above N, no slash, no K, no digits, N below 1, and nothing at all.
        // They share one message that quotes the text as given.
        for (const char *part : {"0/2", "3/2", "2", "/2", "a/b", "1/0", ""})
            QTest::addRow("part \"%s\"", part) << QStringList{"--part", part}
                                               << QStringLiteral("--part takes K/N with 1 ≤ K ≤ N, such as 2/4; \"%1\" is not").arg(QLatin1String(part));
        // An unknown letter, zero, a negative number, a letter without a number, a unit that is
        // not supported, and a number too large. 2000000000G is about 2.1 * 10^18 bytes, which
        // still fits in a qint64, so a check for 64-bit overflow alone would let it through.
        for (const char *size : {"12X", "0", "-5M", "M", "1T", "2000000000G"})
            QTest::addRow("memory \"%s\"", size) << QStringList{"--memory-limit", size}
                                                 << QStringLiteral("--memory-limit takes a size such as 256M or 1G; \"%1\" is not").arg(QLatin1String(size));
        // 47M is a well-formed size, so it gets the message about the minimum rather than the one
        // about the format.
        QTest::newRow("memory below the least") << QStringList{"--memory-limit", "47M"} << "--memory-limit must be at least 48M";
        QTest::newRow("bad warning") << QStringList{"--nagios", "--warning", "ten"}
                                     << "--warning takes a threshold range such as 10, 10:, ~:10, 10:20 or @10:20; \"ten\" is not";
        // Both numbers are valid, but the range starts above its end.
        QTest::newRow("bad critical") << QStringList{"--nagios", "--critical=5:1"}
                                      << "--critical takes a threshold range such as 10, 10:, ~:10, 10:20 or @10:20; \"5:1\" is not";
        // The first word is accepted and the message quotes just the one that is not.
        QTest::newRow("ignoring fine") << QStringList{"--nagios", "--ignore", "NULL,fine"}
                                       << "--ignore takes verdicts such as NULL,empty,\"stored size differs\"; \"fine\" is none";
        // The spaces around "bogus" are gone from the message, so trimming happens before the
        // lookup.
        QTest::newRow("ignoring no verdict") << QStringList{"--nagios", "--ignore", "empty, bogus "}
                                             << "--ignore takes verdicts such as NULL,empty,\"stored size differs\"; \"bogus\" is none";

        // --ignore gets "NULL" because "3" is no verdict and would be refused for its value before
        // the check for --nagios. Comparing with QLatin1String compares the characters; two plain
        // char pointers would compare addresses.
        for (const char *option : {"--warning", "--critical", "--ignore"})
            QTest::addRow("%s without --nagios", option)
                << QStringList{option, option == QLatin1String("--ignore") ? "NULL" : "3"}
                << "--warning, --critical and --ignore set the state of --nagios; give --nagios too";
        QTest::newRow("report is metrics") << QStringList{"--report", "a", "--metrics", "a"} << "--report and --metrics name the same file";
        // --full is valid by itself; the fault lies in the combination, which can be judged only
        // after the last argument is read.
        QTest::newRow("full without history") << QStringList{"--full"}
                                              << "--full needs --history FILE: without a history every run reads every picture";
        QTest::newRow("history is report") << QStringList{"--history", "a", "--report", "a"}
                                           << "--history names the same file as --report or --metrics";
        QTest::newRow("history is metrics") << QStringList{"--history", "a", "--metrics", "a"}
                                            << "--history names the same file as --report or --metrics";

        // The first wrong argument is the one told, whatever kind of fault comes after it.
        QTest::newRow("a bad value before an unknown option") << QStringList{"--part", "0/1", "--colour"}
                                                              << "--part takes K/N with 1 ≤ K ≤ N, such as 2/4; \"0/1\" is not";
        QTest::newRow("an unknown option before a bad value") << QStringList{"--colour", "--part", "0/1"} << unknown("--colour");
        // "1" without a letter is one byte: a valid size, unlike "0", but below the minimum. It
        // comes first, so the bad --part is not mentioned.
        QTest::newRow("two bad values") << QStringList{"--memory-limit", "1", "--part", "0/1"}
                                        << "--memory-limit must be at least 48M";
        // Each value is checked as it is read, so a later good "1/1" does not make up for the
        // earlier "0/1", although the last valid one would win.
        QTest::newRow("the first of a repeated option") << QStringList{"--part", "0/1", "--part", "1/1"}
                                                        << "--part takes K/N with 1 ≤ K ≤ N, such as 2/4; \"0/1\" is not";
        // The refusal of a password has no priority over faults that stand before it.
        QTest::newRow("a bad value before the password") << QStringList{"--dsn=", "-p", "x"}
                                                         << "--dsn needs the name of an ODBC data source";
        QTest::newRow("an unknown option before the password") << QStringList{"--colour", "--password", "x"} << unknown("--colour");
        QTest::newRow("a word before a missing value") << QStringList{"x", "--server"} << unknown("x");
        QTest::newRow("a bad value before a missing one") << QStringList{"--part", "x", "--server"}
                                                          << "--part takes K/N with 1 ≤ K ≤ N, such as 2/4; \"x\" is not";
        // --help must not end the parsing early, or the unknown option after it would go
        // unnoticed.
        QTest::newRow("help does not hide a fault") << QStringList{"--help", "--colour"} << unknown("--colour");
        // "--full" alone would be told to add --history, but checks on combinations wait until the
        // arguments have been read without a fault.
        QTest::newRow("a fault before the checks of the whole") << QStringList{"--full", "--colour"} << unknown("--colour");
    }
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Compares the whole text, so a changed space or quotation mark fails the row. The options
        // that come with an error are not looked at.
        QCOMPARE(parse(arguments).error, message);
    }
};

// Runs the tests with a QCoreApplication and so needs no display. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
