#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// What the data-access layer throws: the driver's (or the layer's) own text.
class EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const QString &message, QString sqlState = {}, int nativeError = 0)
        : std::runtime_error(message.toStdString()), m_message(message), m_sqlState(std::move(sqlState)),
          m_nativeError(nativeError)
    {
    }

    QString message() const { return m_message; }
    QString sqlState() const { return m_sqlState; }
    // The driver's or server's own error number of the first diagnostic, 0 when none.
    int nativeError() const { return m_nativeError; }

private:
    QString m_message;
    QString m_sqlState;
    int m_nativeError = 0;
};
