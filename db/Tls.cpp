#include "db/Tls.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <odbcinst.h>

#include <QFileInfo>
#include <QHash>

#include "db/ConnectionString.h"
#include "db/TADOConnection.h"

namespace tls {

namespace {

// Connector/C's CR_SSL_CONNECTION_ERROR: every TLS failure, from a certificate that does not
// verify to a server without TLS where TLS was insisted on.
constexpr int kTlsError = 2026;

const QLatin1String kForceTls("FORCETLS");
const QLatin1String kVerify("SSLVERIFY");
const QLatin1String kCa("SSLCA");
const QLatin1String kCaPath("SSLCAPATH");
// Keys that pin the server's certificate by its fingerprint. A pinned certificate counts as
// verified: the administrator has said which certificate to trust.
const QLatin1String kFingerprints[] = {QLatin1String("TLSPEERFP"), QLatin1String("SSLFP"),
                                       QLatin1String("TLSPEERFPLIST"), QLatin1String("SSLFPLIST")};

// Why a verified first attempt failed at a server, remembered for the rest of the run so that
// each connection does not cost the server a second handshake and its log a warning.
enum class Outcome { NotVerified, NoTls };
std::mutex memoMutex;
QHash<QString, Outcome> memo;

std::optional<Outcome> remembered(const QString &key)
{
    std::lock_guard lock(memoMutex);
    const auto it = memo.constFind(key);
    return it == memo.constEnd() ? std::nullopt : std::optional<Outcome>(*it);
}

void remember(const QString &key, std::optional<Outcome> outcome)
{
    std::lock_guard lock(memoMutex);
    if (outcome)
        memo.insert(key, *outcome);
    else
        memo.remove(key);
}

// The driver reads an on/off key as atoi reads a number, so "yes" or "on" means off.
bool on(const QString &value)
{
    return std::atoi(value.toLatin1().constData()) != 0;
}

// A key's value as the driver will see it: the string's own, else its data source's.
class Settings
{
public:
    explicit Settings(const QString &odbcText)
        : m_pairs(connstr::parse(odbcText))
    {
        m_dsn = fromString(QStringLiteral("DSN")).value_or(QString());
    }

    std::optional<QString> value(const QString &key) const
    {
        if (auto v = fromString(key))
            return v;
        if (m_dsn.isEmpty())
            return std::nullopt;
        // A default that no one would type: it tells a key that is set to an empty value from
        // a key that is not set at all.
        static const char kAbsent[] = "\x01orvane-absent\x01";
        char buffer[4096] = {};
        SQLGetPrivateProfileString(m_dsn.toLocal8Bit().constData(), key.toLatin1().constData(), kAbsent, buffer,
                                   int(sizeof buffer), "odbc.ini");
        if (qstrcmp(buffer, kAbsent) == 0)
            return std::nullopt;
        return QString::fromLocal8Bit(buffer);
    }
    bool names(const QString &key) const { return value(key).has_value(); }
    const QString &dsn() const { return m_dsn; }

private:
    std::optional<QString> fromString(const QString &key) const
    {
        // A key given twice: the driver uses the last one.
        std::optional<QString> found;
        for (const auto &[k, v] : m_pairs)
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                found = v;
        return found;
    }

    QList<QPair<QString, QString>> m_pairs;
    QString m_dsn;
};

Mode modeFromEnvironment(bool caGiven)
{
    const QString text = qEnvironmentVariable("ORVANE_SSL_MODE").trimmed();
    if (text.isEmpty())
        return caGiven ? Mode::VerifyIdentity : Mode::Preferred;
    if (text.compare(QLatin1String("PREFERRED"), Qt::CaseInsensitive) == 0)
        return Mode::Preferred;
    if (text.compare(QLatin1String("REQUIRED"), Qt::CaseInsensitive) == 0)
        return Mode::Required;
    if (text.compare(QLatin1String("VERIFY_IDENTITY"), Qt::CaseInsensitive) == 0)
        return Mode::VerifyIdentity;
    throw ETlsRefused(QStringLiteral("ORVANE_SSL_MODE is \"%1\"; it takes PREFERRED, REQUIRED or VERIFY_IDENTITY.")
                          .arg(qEnvironmentVariable("ORVANE_SSL_MODE")));
}

} // namespace

Negotiation::Negotiation(const QString &odbcText)
{
    const Settings settings(odbcText);
    const QString caVariable = qEnvironmentVariable("ORVANE_SSL_CA");
    QFileInfo ca(caVariable);
    if (!caVariable.isEmpty() && (!ca.exists() || !ca.isReadable()))
        throw ETlsRefused(QStringLiteral("ORVANE_SSL_CA names \"%1\", which is no readable file or folder.").arg(caVariable));
    m_mode = modeFromEnvironment(!caVariable.isEmpty());

    QString base = odbcText;
    const auto force = settings.value(kForceTls);
    if (!force)
        base = connstr::withDefault(base, kForceTls, QStringLiteral("1"));
    if (const auto file = settings.value(kCa); file && !file->isEmpty())
        m_trust = *file;
    else if (const auto folder = settings.value(kCaPath); folder && !folder->isEmpty())
        m_trust = *folder;
    else if (!caVariable.isEmpty() && !settings.names(kCa) && !settings.names(kCaPath)) {
        m_trust = ca.absoluteFilePath();
        base = connstr::withDefault(base, ca.isDir() ? kCaPath : kCa, m_trust);
    }

    m_memoKey = QStringList{settings.value(QStringLiteral("SERVER")).value_or(QString()).trimmed().toLower(),
                            settings.value(QStringLiteral("PORT")).value_or(QString()).trimmed(),
                            settings.value(QStringLiteral("SOCKET")).value_or(QString()), settings.dsn(), m_trust,
                            // OpenSSL's own settings, which replace the system's authorities when set
                            qEnvironmentVariable("SSL_CERT_FILE"), qEnvironmentVariable("SSL_CERT_DIR")}
                    .join(QChar(0));

    const auto verify = settings.value(kVerify);
    const bool pinned = std::any_of(std::begin(kFingerprints), std::end(kFingerprints), [&](QLatin1String key) {
        const auto v = settings.value(key);
        return v && !v->trimmed().isEmpty();
    });
    const QString verifying = connstr::withDefault(base, kVerify, QStringLiteral("1"));
    if (verify || pinned || (force && !on(*force))) {
        // The string or its data source already says how to use TLS: one attempt, as it says.
        m_attempts.append({base, pinned || (verify && on(*verify))});
    } else if (m_mode == Mode::VerifyIdentity) {
        m_attempts.append({verifying, true});
    } else {
        const auto before = remembered(m_memoKey);
        // The verifying attempt is skipped when it failed before for this server, except that
        // REQUIRED tries it again where the server had no TLS: the refusal then comes before a
        // second attempt would exchange the password in the clear.
        const bool skip = before == Outcome::NotVerified || (before == Outcome::NoTls && m_mode == Mode::Preferred);
        if (!skip)
            m_attempts.append({verifying, true});
        m_attempts.append({base, false});
    }
}

void Negotiation::failed(qsizetype attempt, int nativeError, const QString &message, const QString &sqlState)
{
    if (nativeError != kTlsError)
        throw EDatabaseError(message, sqlState);
    const bool noTls = message.contains(QLatin1String("server does not support"), Qt::CaseInsensitive);
    const bool verified = m_attempts[attempt].verifies;
    if (verified && attempt + 1 < m_attempts.size() && !(noTls && m_mode == Mode::Required)) {
        remember(m_memoKey, noTls ? Outcome::NoTls : Outcome::NotVerified);
        return;
    }
    QString why;
    if (noTls)
        why = QStringLiteral("The server offers no TLS, and an encrypted connection is required.");
    else if (verified || !m_trust.isEmpty())
        why = QStringLiteral("The server's certificate did not pass verification: it must chain to %1 and name "
                             "the server connected to.")
                  .arg(m_trust.isEmpty() ? QStringLiteral("the system's trusted authorities") : m_trust);
    else
        why = QStringLiteral("The TLS handshake with the server failed.");
    throw ETlsRefused(message + QLatin1Char('\n') + why, sqlState);
}

SessionSecurity Negotiation::inspect(SQLHDBC dbc, qsizetype attempt)
{
    SessionSecurity s;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (odbc::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        const QString sql = QStringLiteral("SHOW SESSION STATUS WHERE Variable_name IN ('Ssl_cipher', 'Ssl_version')");
        if (odbc::succeeded(SQLExecDirectW(stmt, const_cast<SQLWCHAR *>(odbc::wide(sql)), SQL_NTS))) {
            int rows = 0;
            while (odbc::succeeded(SQLFetch(stmt))) {
                QString columns[2];
                for (SQLUSMALLINT c = 0; c < 2; ++c) {
                    char16_t buffer[256] = {};
                    SQLLEN length = 0;
                    if (odbc::succeeded(SQLGetData(stmt, c + 1, SQL_C_WCHAR, buffer, sizeof buffer, &length))
                        && length > 0)
                        columns[c] = QString::fromUtf16(buffer, qMin<qsizetype>(length / 2, 255));
                }
                if (columns[0].compare(QLatin1String("Ssl_cipher"), Qt::CaseInsensitive) == 0)
                    s.cipher = columns[1];
                else
                    s.version = columns[1];
                ++rows;
            }
            s.known = rows > 0;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    s.verified = s.encrypted() && m_attempts[attempt].verifies;
    if (s.encrypted() && !m_attempts[attempt].verifies && remembered(m_memoKey) == Outcome::NoTls)
        remember(m_memoKey, std::nullopt); // TLS now: the next connection tries to verify again
    return s;
}

QString Negotiation::refusal(const SessionSecurity &security) const
{
    if (m_mode == Mode::Preferred)
        return {};
    if (!security.known)
        return QStringLiteral("The server does not say whether the connection is encrypted, and an encrypted "
                              "connection is required.");
    if (!security.encrypted())
        return QStringLiteral("The connection is not encrypted, and an encrypted connection is required.");
    if (m_mode == Mode::VerifyIdentity && !security.verified)
        return QStringLiteral("The server's certificate was not verified (SSLVERIFY is off for this connection), "
                              "and a verified certificate is required.");
    return {};
}

QString stateText(const TADOConnection *connection, const std::exception *failure)
{
    QString reason;
    if (const auto *error = dynamic_cast<const EDatabaseError *>(failure))
        reason = error->message().trimmed();
    else if (failure)
        reason = QString::fromUtf8(failure->what()).trimmed();
    if (dynamic_cast<const ETlsRefused *>(failure) || !connection || !connection->connected())
        return reason.isEmpty() ? QStringLiteral("Not connected") : QStringLiteral("Not connected: ") + reason;
    QString state;
    const SessionSecurity &s = connection->security();
    const QString detail = s.version.isEmpty() ? s.cipher : s.version + QStringLiteral(", ") + s.cipher;
    if (!s.known)
        state = QStringLiteral("Connected; the server does not say whether the connection is encrypted");
    else if (!s.encrypted())
        state = QStringLiteral("In the clear: the connection is not encrypted");
    else if (s.verified)
        state = QStringLiteral("Encrypted and verified (%1)").arg(detail);
    else
        state = QStringLiteral("Encrypted, certificate not verified (%1)").arg(detail);
    // Connected, and what came after failed.
    return reason.isEmpty() ? state : state + QLatin1Char('\n') + reason;
}

} // namespace tls
