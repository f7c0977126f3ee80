// The program's text rules, each as a table: title, standard error text, connection strings.
#include <QTest>

#include "widgets/Application.h"
#include "db/ConnectionString.h"
#include "db/ConnectionSettings.h"

// Checks fixed text conversions in which small differences in punctuation, case or quoting matter.
// Qt Test runs each slot whose name ends in _data before its partner, then calls the partner once
// per row, and QFETCH picks up that row's values by column name. A column's name and type
// therefore have to agree with the QFETCH in the partner slot. The connection string slots cover
// both directions: exact text for building, then a round trip through the parser. No state is
// shared between slots, so a row can be added without touching the others.
class TestRules : public QObject
{
    Q_OBJECT
private slots:
    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/orvane" << "orvane";
        QTest::newRow("first kept, rest lowered") << "/opt/ORVANE" << "Orvane";
        // The cut is at the first full stop, not the last: cutting only ".exe" would leave
        // "Orvane.Check" to be lowered to "Orvane.check".
        QTest::newRow("up to the first full stop") << "/x/Orvane.Check.exe" << "Orvane";
        QTest::newRow("mixed case") << "C:/Tools/OrVaNe.exe" << "Orvane";
        // The first character is kept as it is, not capitalised: "o" stays, and "RVANE" becomes
        // "rvane".
        QTest::newRow("lower first stays lower") << "/x/oRVANE" << "orvane";
        QTest::newRow("one character") << "/x/O" << "O";
        QTest::newRow("Thai") << "/x/ทดสอบ.bin" << "ทดสอบ";
        QTest::newRow("leading dot") << "/x/.hidden" << "";
    }
    void title()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(Application::titleFor(path), title);
    }

    // The rule compares the last character with the full stop by character code and appends a stop
    // only when that character is higher. It is not a test for punctuation, which is why ")" (41)
    // gets none while "/" (47) does, the stop itself being 46.
    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter gets a stop") << "Table missing" << "Table missing.";
        QTest::newRow("stop stays single") << "Done." << "Done.";
        QTest::newRow("digit gets a stop") << "error 42" << "error 42.";
        QTest::newRow("closing parenthesis is below the stop") << "failed (10061)" << "failed (10061)";
        QTest::newRow("comma is below the stop") << "a," << "a,";
        QTest::newRow("hyphen is below the stop") << "a-" << "a-";
        QTest::newRow("slash is above the stop") << "a/" << "a/.";
        QTest::newRow("exclamation is below") << "stop!" << "stop!";
        QTest::newRow("colon is above") << "a:" << "a:.";
        QTest::newRow("Thai letter is above") << "ผิดพลาด" << "ผิดพลาด.";
        QTest::newRow("empty stays empty") << "" << "";
    }
    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Application::errorText(message), shown);
    }

    void connectionString_data()
    {
        QTest::addColumn<QStringList>("fields"); // server, database, user, password, port
        QTest::addColumn<QString>("expected");
        const QString head = QStringLiteral("Driver={MySQL ODBC 5.1 Driver};Server=");
        // The spaces before Password and port belong to the expected text, since the comparison is
        // exact.
        QTest::newRow("initial texts") << QStringList{"vm", "marvo", "sa", "12", "3306"}
                                       << head + "vm;Database=marvo;User=sa; Password=12; port=3306;Option=3;";
        QTest::newRow("empty server") << QStringList{"", "marvo", "sa", "12", "3306"}
                                      << head + ";Database=marvo;User=sa; Password=12; port=3306;Option=3;";
        QTest::newRow("all empty") << QStringList{"", "", "", "", ""}
                                   << head + ";Database=;User=; Password=; port=;Option=3;";
        QTest::newRow("spaces kept") << QStringList{" vm ", "  marvo", "sa  ", " 1 2 ", " 3306 "}
                                     << head + " vm ;Database=  marvo;User=sa  ; Password= 1 2 ; port= 3306 ;Option=3;";
        // The port is handled as text, so digits of another script pass through unconverted.
        QTest::newRow("Thai and emoji") << QStringList{"เซิร์ฟเวอร์", "ฐานข้อมูล", "ผู้ใช้", "รหัส😀", "๓๓๐๖"}
                                        << head + "เซิร์ฟเวอร์;Database=ฐานข้อมูล;User=ผู้ใช้; Password=รหัส😀; port=๓๓๐๖;Option=3;";
        QTest::newRow("'=' and quotes need no braces") << QStringList{"a=b", "\"m\"", "'u'", "p=w", "1"}
                                                       << head + "a=b;Database=\"m\";User='u'; Password=p=w; port=1;Option=3;";
        // A semicolon would end the value early, so the whole value goes into braces and the text
        // after it cannot become a key of its own.
        QTest::newRow("semicolon in the server") << QStringList{"vm;Database=x", "marvo", "sa", "12", "3306"}
                                                 << head + "{vm;Database=x};Database=marvo;User=sa; Password=12; port=3306;Option=3;";
        // Inside braces a closing brace is doubled and an opening one is left alone. The value
        // ends in "}", which becomes "}}", and the wrapping brace makes three.
        QTest::newRow("injection in the database")
            << QStringList{"vm", "marvo;Driver={Other}", "sa", "12", "3306"}
            << head + "vm;Database={marvo;Driver={Other}}};User=sa; Password=12; port=3306;Option=3;";
        QTest::newRow("semicolon in the user") << QStringList{"vm", "marvo", "s;a", "12", "3306"}
                                               << head + "vm;Database=marvo;User={s;a}; Password=12; port=3306;Option=3;";
        QTest::newRow("semicolon in the password") << QStringList{"vm", "marvo", "sa", "pa;ss", "3306"}
                                                   << head + "vm;Database=marvo;User=sa; Password={pa;ss}; port=3306;Option=3;";
        // Traced through: "{x}y}" has its two closing braces doubled to give "{x}}y}}", then the
        // outer pair gives "{{x}}y}}}".
        QTest::newRow("braces in the password") << QStringList{"vm", "marvo", "sa", "{x}y}", "3306"}
                                                << head + "vm;Database=marvo;User=sa; Password={{x}}y}}}; port=3306;Option=3;";
        // An opening brace at the start forces quoting even without a semicolon, as a reader would
        // otherwise take it for the start of a quoted value.
        QTest::newRow("opening brace in the port") << QStringList{"vm", "marvo", "sa", "12", "{3306"}
                                                   << head + "vm;Database=marvo;User=sa; Password=12; port={{3306};Option=3;";
    }
    void connectionString()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, expected);
        // The values are matched to the members by position, so a row with two texts swapped still
        // compiles and shows up only as a failed comparison.
        const ConnectionSettings s{fields[0], fields[1], fields[2], fields[3], fields[4]};
        QCOMPARE(buildConnectionString(s), expected);
    }

    // Whatever is typed, the driver reads back exactly the five values, in their keys.
    void typedValuesComeBackWhole()
    {
        // These values mix separators, braces and an embedded Driver key, to catch quoting that
        // looks right but parses back differently.
        const QStringList nasty = {"a;b", "{", "}", "}}", "{a}", "x;Driver={y};", "p}w;d", "=", ""};
        for (const QString &v : nasty) {
            // The same value goes into all five fields, so a quoting rule missing from just one of
            // them is caught.
            const ConnectionSettings s{v, v, v, v, v};
            const auto pairs = connstr::parse(buildConnectionString(s));
            // Seven pairs are the driver, the five values and Option. A value that leaked out of
            // its quotes would change the count, and a failure here returns before the loop
            // indexes the list.
            QCOMPARE(pairs.size(), 7);
            // Index 0 is the driver and index 6 is Option, so 1 to 5 are the typed values.
            for (int i = 1; i <= 5; ++i)
                QCOMPARE(pairs[i].second, v);
        }
    }

    // Data Source, User ID and Password become DSN, UID and PWD, while Provider, Persist Security
    // Info and Mode are dropped.
    void adoToOdbc_data()
    {
        QTest::addColumn<QString>("ado");
        QTest::addColumn<QString>("odbc");
        QTest::newRow("start-up data source") << "Provider=MSDASQL.1;Persist Security Info=False;Data Source=marvo"
                                              << "DSN=marvo;";
        QTest::newRow("user and password") << "Provider=MSDASQL;Data Source=x;User ID=u;Password=p;Mode=Read"
                                           << "DSN=x;UID=u;PWD=p;";
        // The quotes around the extended properties are removed and their content becomes
        // top-level pairs, closed by a semicolon.
        QTest::newRow("extended properties inlined")
            << "Provider=MSDASQL.1;Extended Properties=\"DRIVER={X};SERVER=h\"" << "DRIVER={X};SERVER=h;";
        QTest::newRow("a plain ODBC string passes unchanged")
            << "Driver={MySQL ODBC 5.1 Driver};Server=vm;Option=3;" << "Driver={MySQL ODBC 5.1 Driver};Server=vm;Option=3;";
    }
    void adoToOdbc()
    {
        QFETCH(QString, ado);
        QFETCH(QString, odbc);
        QCOMPARE(connstr::toOdbc(ado), odbc);
    }

    void secretsMasked()
    {
        // The password is braced here but appears bare in the message. Masking has to search for
        // the unquoted value: splitting at every semicolon would yield "{se", which the message
        // does not contain.
        const QString cs = QStringLiteral("Driver={D};User=sa; Password={se;cret}; port=1;");
        QCOMPARE(connstr::redactSecrets(QStringLiteral("echo se;cret here"), cs), QStringLiteral("echo *** here"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated meta-object code is
// included after it; without that the program would not link.
QTEST_MAIN(TestRules)
#include "tst_rules.moc"
