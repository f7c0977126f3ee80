#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace connstr {

// A value as the ODBC grammar wants it: as is, unless it holds ';', '{' or '}', in which
// case it goes in braces with every '}' doubled, so that no typed text can add or drop a key.
QString odbcValue(const QString &value);

// Splits "key=value;key=value" into pairs, honouring ODBC braces and OLE DB quotes.
QList<QPair<QString, QString>> parse(const QString &text);

// The string handed to SQLDriverConnect. An ADO-style string (one with a Provider key, as
// for the OLE DB provider for ODBC) becomes the equivalent ODBC string; any other string is
// already ODBC and is passed on unchanged.
QString toOdbc(const QString &connectionString);

// The string with key=value added at its end, unless it already names the key.
QString withDefault(const QString &connectionString, const QString &key, const QString &value);

// The text with the values of its password keys replaced, for anything shown to a person.
QString redactSecrets(const QString &text, const QString &connectionString);

} // namespace connstr
