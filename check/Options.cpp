/*
 * Turns the command line into checked settings, or into one message saying what is wrong.
 * readArguments first splits the line into names and values and stops at the first wrong argument;
 * parseOptions then fills in the defaults, hands each pair to apply in order, and last checks the
 * options against each other. Each step reports failure as a text, with an empty text meaning
 * success. No file is opened here: names are only stored and compared.
 */
#include "check/Options.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <QSysInfo>

namespace {

// The smallest memory bound that still leaves room for one range and one picture beside the
// program itself.
constexpr qint64 kLeastMemory = 48LL * 1024 * 1024;

// Reads "2/4" as part 2 of 4. Both outputs may be overwritten even when it returns false, so they
// count only after true.
bool partOf(const QString &text, int &part, int &parts)
{
    // A position of 0 means nothing stands before the slash, -1 that there is none.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return false;
    bool okPart = false, okParts = false;
    part = text.left(slash).toInt(&okPart);
    // Takes all that follows the first slash, so "2/4/8" fails on "4/8".
    parts = text.mid(slash + 1).toInt(&okParts);
    return okPart && okParts && parts >= 1 && part >= 1 && part <= parts;
}

// orvane-check's options; "-h", for --help, is the only short name.
struct OptionName
{
    const char *name; // without its dashes
    bool takesValue;
};
// An option needs an entry here and a branch in apply: without the entry it is unknown, without
// the branch it is accepted and does nothing. The help text is kept separately by hand.
constexpr OptionName kOptions[] = {
    {"help", false}, {"version", false}, {"nagios", false}, {"full", false},
    {"server", true}, {"port", true}, {"database", true}, {"user", true}, {"password-file", true}, {"dsn", true},
    {"report", true}, {"part", true}, {"memory-limit", true}, {"warning", true}, {"critical", true},
    {"ignore", true}, {"metrics", true}, {"history", true},
};

// The options in the order given, each with its value, up to the first argument that is not an
// option spelled as orvane-check(1) lists it, or that lacks its value. By hand, not with
// QCommandLineParser: that accepts spellings orvane-check never took ("-server", "--h", "-h=1",
// "--" before further arguments) and tells unknown options without their place on the line.
struct Arguments
{
    // Repeated options stay as separate pairs, so apply sees each of them in turn.
    std::vector<std::pair<QString, QString>> options; // the name without its dashes, the value
    QString wrong; // what is wrong with the first wrong argument; empty: every argument is right
};

Arguments readArguments(const QStringList &arguments)
{
    Arguments read;
    QString &message = read.wrong;
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Only the long form takes its value after "=".
        const QString name = argument.startsWith(QLatin1String("--")) ? argument.section(QLatin1Char('='), 0, 0) : argument;
        // Looked for before the table, so that it gets this explanation and not "unknown
        // argument". The name is already cut at "=", so for "--password=x" the message does not
        // repeat the value.
        if (name == QLatin1String("--password") || name == QLatin1String("-p")) {
            message = QStringLiteral("%1 is refused: every user of this machine can read a program's arguments. Give "
                                           "the password in the environment variable ORVANE_PASSWORD, in a file named "
                                           "by --password-file FILE, or type it when asked")
                                .arg(name);
            return read;
        }
        // The table holds names without dashes, so they are added for the comparison. The
        // string_view makes the test for "help" compare characters and not pointers.
        const auto known = std::find_if(std::begin(kOptions), std::end(kOptions), [&name](const OptionName &option) {
            return name == QLatin1String("--") + QLatin1String(option.name)
                || (name == QLatin1String("-h") && option.name == std::string_view("help"));
        });
        if (known == std::end(kOptions)) {
            message = QStringLiteral("unknown argument \"%1\" (see --help)").arg(name);
            return read;
        }
        QString value;
        // Equal sizes mean that no "=" was cut off, so the value is the next argument. "--server="
        // is longer than its name and gives an empty value, not a missing one.
        if (known->takesValue && name.size() == argument.size()) {
            if (i + 1 >= arguments.size()) {
                message = QStringLiteral("%1 needs a value").arg(name);
                return read;
            }
            // Moves the loop past the value, which is taken whatever it looks like: after
            // "--report", even "--full" is a file name.
            value = arguments[++i];
        } else if (known->takesValue) {
            // Skips the name and the first "="; later ones belong to the value, so "--dsn=a=b"
            // gives "a=b".
            value = argument.mid(name.size() + 1);
        }
        read.options.push_back({QString::fromLatin1(known->name), value});
    }
    return read;
}

// Sets what the option named (without its dashes) asks for, or says what is wrong with its value.
QString apply(CheckOptions &o, const QString &option, const QString &value)
{
    // The dashes are put back so that the messages show the option as it is typed. A single-valued
    // option given twice keeps the last value; --ignore adds to what is there.
    const QString name = QLatin1String("--") + option;
    if (name == QLatin1String("--help")) {
        o.help = true;
    } else if (name == QLatin1String("--version")) {
        o.version = true;
    } else if (name == QLatin1String("--nagios")) {
        o.nagios = true;
    } else if (name == QLatin1String("--full")) {
        o.full = true;
    } else if (name == QLatin1String("--server")) {
        o.settings.server = value;
    } else if (name == QLatin1String("--port")) {
        // Kept as text and not checked here to be a number.
        o.settings.port = value;
    } else if (name == QLatin1String("--database")) {
        o.settings.database = value;
    } else if (name == QLatin1String("--user")) {
        o.settings.username = value;
        // The user name has a default, so its value alone cannot tell whether it was given.
        o.userGiven = true;
    } else if (name == QLatin1String("--password-file")) {
        o.passwordFile = value;
    } else if (name == QLatin1String("--dsn")) {
        // An empty value is refused here because an empty string stands for "not given" in these
        // settings; --report, --metrics and --history do the same.
        if (value.isEmpty())
            return QStringLiteral("--dsn needs the name of an ODBC data source");
        o.dsn = value;
    } else if (name == QLatin1String("--report")) {
        if (value.isEmpty())
            return QStringLiteral("--report needs a file name (or leave it out for standard output)");
        o.report = value;
    } else if (name == QLatin1String("--part")) {
        if (!partOf(value, o.part, o.parts))
            return QStringLiteral("--part takes K/N with 1 ≤ K ≤ N, such as 2/4; \"%1\" is not").arg(value);
    } else if (name == QLatin1String("--memory-limit")) {
        const auto bytes = parseSize(value);
        if (!bytes)
            return QStringLiteral("--memory-limit takes a size such as 256M or 1G; \"%1\" is not").arg(value);
        // 48M is just enough, 47M is refused. The message works out its figure from the constant,
        // so the two stay in step.
        if (*bytes < kLeastMemory)
            return QStringLiteral("--memory-limit must be at least %1M").arg(kLeastMemory / (1024 * 1024));
        o.memoryLimit = *bytes;
    } else if (name == QLatin1String("--warning") || name == QLatin1String("--critical")) {
        const auto range = ThresholdRange::parse(value);
        if (!range)
            return QStringLiteral("%1 takes a threshold range such as 10, 10:, ~:10, 10:20 or @10:20; \"%2\" is not").arg(name, value);
        (name == QLatin1String("--warning") ? o.monitor.warning : o.monitor.critical) = range;
    } else if (name == QLatin1String("--ignore")) {
        // Empty parts are skipped, so "NULL,,empty" gives two verdicts. Fine is refused, as it is
        // not a problem that could be left out.
        for (const QString &word : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto verdict = verdictFromName(word);
            if (!verdict || *verdict == Verdict::Fine)
                return QStringLiteral("--ignore takes verdicts such as NULL,empty,\"stored size differs\"; \"%1\" is none")
                    .arg(word.trimmed());
            o.monitor.ignored.insert(*verdict);
        }
    } else if (name == QLatin1String("--metrics")) {
        if (value.isEmpty())
            return QStringLiteral("--metrics needs a file name");
        o.metrics = value;
    } else if (name == QLatin1String("--history")) {
        if (value.isEmpty())
            return QStringLiteral("--history needs a file name");
        o.history = value;
    }
    return {};
}

} // namespace

// Takes a whole number with an optional K, M or G in either case, counted in powers of 1024:
// "256M" is 256 times 1048576, or 268435456 bytes. Without a letter the number is in bytes.
std::optional<qint64> parseSize(const QString &text)
{
    QString digits = text.trimmed();
    qint64 unit = 1;
    if (!digits.isEmpty()) {
        const QChar last = digits.back().toUpper();
        // In the same order as the letters in "KMG", since the position found there is the index
        // here.
        const qint64 units[] = {1024, 1024 * 1024, 1024LL * 1024 * 1024};
        const qsizetype at = QStringLiteral("KMG").indexOf(last);
        if (at >= 0) {
            unit = units[at];
            digits.chop(1);
        }
    }
    bool ok = false;
    // A unit alone, such as "M", leaves no digits and fails here.
    const qint64 n = digits.toLongLong(&ok);
    // Dividing the limit of 2 to the power 50 by the unit, and not multiplying first, keeps the
    // product from overflowing. With G the largest number is 1048576.
    if (!ok || n <= 0 || n > (qint64(1) << 50) / unit)
        return std::nullopt;
    return n * unit;
}

// On an error the options hold whatever was applied before it, so the caller must look at the
// error first.
ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions out;
    CheckOptions &o = out.options;
    // The defaults must be set before the arguments are applied, or they would overwrite them. The
    // help text repeats them and has to change with them.
    o.settings.server = QSysInfo::machineHostName();
    o.settings.database = QStringLiteral("marvo");
    o.settings.username = QStringLiteral("sa");
    o.settings.port = QStringLiteral("3306");

    auto fail = [&out](const QString &message) {
        out.error = message;
        return out;
    };
    // The options before the first wrong argument, in the order given, so that a bad value
    // ahead of it is the one told.
    const Arguments read = readArguments(arguments);
    // Stops at the first bad value, so later options are not applied.
    for (const auto &[name, value] : read.options) {
        const QString error = apply(o, name, value);
        if (!error.isEmpty())
            return fail(error);
    }
    if (!read.wrong.isEmpty())
        return fail(read.wrong);

    // Checks between options wait until all are read, so their order does not matter: "--warning 5
    // --nagios" is as good as the reverse.
    if (!o.nagios && (o.monitor.warning || o.monitor.critical || !o.monitor.ignored.empty()))
        return fail(QStringLiteral("--warning, --critical and --ignore set the state of --nagios; give --nagios too"));
    // Both names are empty by default and would compare equal, so the test needs a report name
    // first.
    if (!o.report.isEmpty() && o.report == o.metrics)
        return fail(QStringLiteral("--report and --metrics name the same file"));
    if (o.full && o.history.isEmpty())
        return fail(QStringLiteral("--full needs --history FILE: without a history every run reads every picture"));
    // The history test comes first for the same reason: an empty name would match a report or
    // metrics file that was not given.
    if (!o.history.isEmpty() && (o.history == o.report || o.history == o.metrics))
        return fail(QStringLiteral("--history names the same file as --report or --metrics"));
    return out;
}

// One literal with its own line breaks, so new lines must be wrapped and aligned by hand. Its exit
// statuses and limits are only text here; nothing ties them to the code.
QString helpText()
{
    return QStringLiteral(
        "Usage: orvane-check [OPTION]...\n"
        "\n"
        "Checks every picture of the patient and person picture lists of a clinical database\n"
        "(the same rows and verdicts as the Orvane window), reading the tables in pieces so that\n"
        "memory stays bounded whatever their size, and writes a CSV report.\n"
        "\n"
        "Connection (as in the window):\n"
        "  --server NAME          the MySQL or MariaDB server (default: this machine's name)\n"
        "  --port N               its TCP port (default 3306)\n"
        "  --database NAME        the clinical database (default marvo)\n"
        "  --user NAME            the user name (default sa)\n"
        "  --dsn NAME             an ODBC data source instead of the four settings above\n"
        "  --password-file FILE   read the password from the first line of FILE\n"
        "The password comes from the environment variable ORVANE_PASSWORD, from\n"
        "--password-file, or is asked for on the terminal; never from an argument.\n"
        "\n"
        "Check:\n"
        "  --report FILE          write the CSV report to FILE (default: standard output);\n"
        "                         an Excel workbook when FILE ends in .xlsx\n"
        "  --part K/N             check only the K-th of N parts of each list; the N parts\n"
        "                         together hold every row exactly once\n"
        "  --memory-limit SIZE    the most memory to use, such as 256M (the default) or 1G\n"
        "  --history FILE         compare with what FILE (SQLite, made when missing) kept of\n"
        "                         the last run, mark each row new, changed, unchanged or\n"
        "                         vanished, and read only new and changed pictures\n"
        "  --full                 with --history: read and decode every picture again\n"
        "  --metrics FILE         also write the run's figures to FILE in Prometheus's text\n"
        "                         format, for the node exporter's textfile collector\n"
        "  --help                 print this help and exit\n"
        "  --version              print the version and exit\n"
        "\n"
        "Monitoring plugin (Nagios, Icinga, Checkmk and others):\n"
        "  --nagios               print one status line with performance data and exit with\n"
        "                         0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN; the report goes\n"
        "                         only to --report\n"
        "  --warning RANGE        WARNING when the number of problem pictures is outside\n"
        "                         RANGE (10, 10:, ~:10, 10:20, @10:20); default: any problem\n"
        "  --critical RANGE       CRITICAL likewise; default: a picture that is damaged, not a\n"
        "                         picture, too large or too slow to check\n"
        "  --ignore VERDICT,...   leave these verdicts out of the state, such as NULL,empty\n"
        "\n"
        "Exit status: 0 every picture is fine, 1 problems were found, 2 the check could not be\n"
        "made or was stopped before its end (the reason on standard error; the report then ends\n"
        "with a row whose list field is \"partial\"); with --nagios the plugin's status instead.\n"
        "A report file is replaced only once it is written whole. See orvane-check(1).\n");
}
