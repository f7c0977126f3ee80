/*
 * Reads, converts and extends connection strings. The parser is the base of the rest: it takes
 * quotes and braces off the values, so code that writes a parsed value back as a pair quotes it
 * again by the ODBC rule. Conversion, default keys and masking look keys up in its pairs without
 * regard to case. No state is kept between calls.
 */
#include "db/ConnectionString.h"

namespace connstr {

QString odbcValue(const QString &value)
{
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{')) && !value.contains(QLatin1Char('}')))
        return value;
    QString escaped = value;
    // The closing brace is the one character that needs escaping inside braces: a}b;c becomes
    // {a}}b;c}.
    escaped.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

QList<QPair<QString, QString>> parse(const QString &text)
{
    QList<QPair<QString, QString>> pairs;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        // A ';' before the next '=' ends a piece without a key. In "abc;UID=x" the ';' is at 3 and
        // the '=' at 7, so reading resumes at 4.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // A piece without '=': nothing to hand on.
            if (semi < 0)
                break;
            i = semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text[i] == QLatin1Char(' '))
            ++i;
        QString value;
        const QChar open = i < n ? text[i] : QChar();
        if (open == QLatin1Char('{') || open == QLatin1Char('"') || open == QLatin1Char('\'')) {
            const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
            ++i;
            while (i < n) {
                if (text[i] == close) {
                    // A doubled closing mark stands for one such character in the value: {a}}b}
                    // reads as a}b. A value whose mark is missing runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == close) {
                        value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            // Text between the closing mark and the next ';' is dropped.
            const qsizetype next = text.indexOf(QLatin1Char(';'), i);
            i = next < 0 ? n : next + 1;
        } else {
            const qsizetype next = text.indexOf(QLatin1Char(';'), i);
            // Unquoted values lose their outer spaces; quoted ones keep those inside the marks.
            value = text.mid(i, (next < 0 ? n : next) - i).trimmed();
            i = next < 0 ? n : next + 1;
        }
        if (!key.isEmpty())
            pairs.append({key, value});
    }
    return pairs;
}

QString toOdbc(const QString &connectionString)
{
    const auto pairs = parse(connectionString);
    const bool ado = std::any_of(pairs.begin(), pairs.end(), [](const auto &p) {
        return p.first.compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0;
    });
    if (!ado)
        return connectionString;

    static const QList<QPair<QLatin1String, QLatin1String>> mapping = {
        {QLatin1String("Data Source"), QLatin1String("DSN")},
        {QLatin1String("User ID"), QLatin1String("UID")},
        {QLatin1String("Password"), QLatin1String("PWD")},
        {QLatin1String("Initial Catalog"), QLatin1String("DATABASE")},
    };
    QString odbc;
    for (const auto &[key, value] : pairs) {
        if (key.compare(QLatin1String("Extended Properties"), Qt::CaseInsensitive) == 0) {
            // This value is itself a list of ODBC pairs, so it goes in unquoted; braces would turn
            // its keys into plain text.
            odbc += value;
            if (!value.endsWith(QLatin1Char(';')))
                odbc += QLatin1Char(';');
            continue;
        }
        for (const auto &[adoKey, odbcKey] : mapping) {
            if (key.compare(adoKey, Qt::CaseInsensitive) == 0) {
                // Parsing removed the quotes, so they are put back in ODBC form: Data
                // Source="my;db" becomes DSN={my;db}.
                odbc += odbcKey + QLatin1Char('=') + odbcValue(value) + QLatin1Char(';');
                break;
            }
        }
        // Provider, Persist Security Info and the other OLE DB keys mean nothing to ODBC.
    }
    return odbc;
}

QString withDefault(const QString &connectionString, const QString &key, const QString &value)
{
    // A key that is present with an empty value counts as named, and the string comes back
    // unchanged.
    for (const auto &pair : parse(connectionString))
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return connectionString;
    QString result = connectionString;
    if (!result.isEmpty() && !result.endsWith(QLatin1Char(';')))
        result += QLatin1Char(';');
    return result + key + QLatin1Char('=') + odbcValue(value) + QLatin1Char(';');
}

QString redactSecrets(const QString &text, const QString &connectionString)
{
    QString result = text;
    for (const auto &[key, value] : parse(connectionString)) {
        // Masking one or two characters would garble every message while hiding nothing.
        if (value.size() < 3)
            continue;
        if (key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0
            || key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0)
            result.replace(value, QLatin1String("***"));
    }
    return result;
}

} // namespace connstr
