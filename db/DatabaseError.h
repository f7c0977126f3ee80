#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// What the data-access layer throws: the driver's (or the layer's) own text.
class EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const QString &message, QString sqlState = {})
        : std::runtime_error(message.toStdString()), m_message(message), m_sqlState(std::move(sqlState))
    {
    }

    QString message() const { return m_message; }
    QString sqlState() const { return m_sqlState; }

private:
    QString m_message;
    QString m_sqlState;
};
