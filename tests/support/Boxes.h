#pragma once

#include <QString>

// What the window's commands say in their boxes, and the captions of its counts, to the byte.
namespace testing::texts {

inline const QString kShowDone = QStringLiteral("Show Done");

inline QString connected(const QString &database = QStringLiteral("marvo"))
{
    return QStringLiteral("Connected to databse \"%1\".").arg(database);
}

// Connect's failure names its database after a Thai word; Show's does not.
inline QString connectFailed(const QString &database = QStringLiteral("marvo"))
{
    return QStringLiteral("Cannot connect to databse ทดสอบ \"%1\"!.\r\nPlease report this problem (is MySql running?)")
        .arg(database);
}

inline QString showFailed(const QString &database = QStringLiteral("marvo"))
{
    return QStringLiteral("Cannot connect to databse \"%1\"!.\r\nPlease report this problem (is MySql running?)")
        .arg(database);
}

inline const QString kPatientCaption = QStringLiteral("จำนวนรูปภาพ Patient :");
inline const QString kPersonCaption = QStringLiteral("จำนวนรูปภาพ Person :");

} // namespace testing::texts
