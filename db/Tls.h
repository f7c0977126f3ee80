#pragma once

#include <exception>

#include <QList>
#include <QString>

#include "db/DatabaseError.h"
#include "db/Odbc.h"

class TADOConnection;

// TLS for every connection the layer opens. Each connection string given to Connector/ODBC
// 3.1.15 gets FORCETLS=1: the connection is encrypted whenever the server offers TLS, and goes
// in the clear only when it offers none. A first attempt also sets SSLVERIFY=1; whether it
// succeeds tells whether the server's certificate verifies. These keys are added only to the
// text handed to the driver, never to the string the user sees, and only where neither the
// string nor its data source sets the key already. The administrator's settings:
//   ORVANE_SSL_CA    a CA file (PEM), or a folder prepared with `openssl rehash`, to verify the
//                    server's certificate against instead of the system's authorities
//   ORVANE_SSL_MODE  PREFERRED (the default): encrypted whenever the server offers TLS, verified
//                    when the certificate verifies; REQUIRED: no connection in the clear;
//                    VERIFY_IDENTITY (the default when ORVANE_SSL_CA is set): no connection
//                    whose certificate does not verify, names included
namespace tls {

enum class Mode { Preferred, Required, VerifyIdentity };

// Thrown instead of EDatabaseError when the connection is refused over TLS: a certificate that
// does not verify where verification was asked for, a server without TLS where TLS is required,
// a TLS handshake that failed.
class ETlsRefused : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// What the server says of an open session.
struct SessionSecurity
{
    bool known = false;    // the server answered the question
    bool verified = false; // the certificate was verified, its name included
    QString cipher;        // empty in the clear
    QString version;
    bool encrypted() const { return !cipher.isEmpty(); }
};

// The attempts to open one connection string, and what to make of their outcomes.
class Negotiation
{
public:
    // Throws ETlsRefused naming the setting when ORVANE_SSL_MODE or ORVANE_SSL_CA is wrong.
    explicit Negotiation(const QString &odbcText);

    qsizetype attempts() const { return m_attempts.size(); }
    const QString &text(qsizetype attempt) const { return m_attempts[attempt].text; }

    // Called when an attempt has failed. Returns when the next attempt should be made;
    // otherwise throws the error to report (ETlsRefused for a refusal over TLS).
    void failed(qsizetype attempt, int nativeError, const QString &message, const QString &sqlState);

    // Asks the server about the session that attempt opened.
    SessionSecurity inspect(SQLHDBC dbc, qsizetype attempt);

    // Why an open session must not be used, or an empty text.
    QString refusal(const SessionSecurity &security) const;

private:
    struct Attempt
    {
        QString text;
        bool verifies = false;
    };
    QList<Attempt> m_attempts;
    Mode m_mode = Mode::Preferred;
    QString m_trust; // what the certificate is checked against, for messages
    // The server and trust settings that an earlier outcome is remembered under.
    QString m_memoKey;
};

// The state of the connection for a person: encrypted and verified, encrypted, in the clear,
// or not connected; after a failure, with its reason (the driver's text, a refusal over TLS).
QString stateText(const TADOConnection *connection, const std::exception *failure = nullptr);

} // namespace tls
