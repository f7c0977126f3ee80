#include "pictures/Health.h"

#include <QLocale>

namespace pictures {

void Health::add(State state)
{
    switch (state) {
    case State::Fine:
        ++fine;
        break;
    case State::Null:
        ++null;
        break;
    case State::Empty:
        ++empty;
        break;
    case State::NotPicture:
        ++notPicture;
        break;
    case State::Damaged:
        ++damaged;
        break;
    case State::TooLarge:
    case State::TooSlow:
        ++overBound;
        break;
    }
}

QString Health::text() const
{
    const QLocale c = QLocale::c();
    QString t;
    if (hasPictures)
        t = QStringLiteral("Pictures: %1 fine, %2 NULL, %3 empty, %4 not pictures, %5 damaged")
                .arg(c.toString(fine), c.toString(null), c.toString(empty), c.toString(notPicture), c.toString(damaged));
    else
        t = QStringLiteral("This list has no picture column");
    // The list's columns cannot tell a missing patient from a patient with a part of the name
    // missing: both leave fullname NULL.
    if (withoutName >= 0)
        t += QStringLiteral("\n%1 without a patient name (no patient with that hn, or a part of the name is NULL)")
                 .arg(c.toString(withoutName));
    return t;
}

} // namespace pictures
