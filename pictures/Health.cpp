/*
 * Keeps a running tally of picture states and words it for display. add() and remove() choose
 * their field through the same function, so a picture must be removed with the state and trailing
 * flag it was added with, or the counts drift. The fields for unchecked pictures, differing sizes
 * and missing names are only read here; the caller fills them.
 */
#include "pictures/Health.h"

#include <QLocale>

namespace pictures {

namespace {

// Returns a reference, so that the caller can count up or down. A state without a case of its own
// leaves the switch and counts as damaged.
qsizetype &counter(Health &h, State state)
{
    switch (state) {
    case State::Fine:
        return h.fine;
    case State::Null:
        return h.null;
    case State::Empty:
        return h.empty;
    case State::NotPicture:
        return h.notPicture;
    case State::Damaged:
        break;
    case State::TooLarge:
    case State::TooSlow:
        return h.overBound;
    case State::Unverified:
        return h.unverified;
    }
    return h.damaged;
}

} // namespace

void Health::add(State state, bool trailing)
{
    ++counter(*this, state);
    // The flag is ignored for other states, which keeps trailing a subset of damaged.
    if (trailing && state == State::Damaged)
        ++this->trailing;
}

void Health::remove(State state, bool trailing)
{
    --counter(*this, state);
    if (trailing && state == State::Damaged)
        --this->trailing;
}

// The name line depends on withoutName alone: it appears without a picture column too, and for 0,
// but not for -1.
QString Health::text() const
{
    const QLocale c = QLocale::c();
    QString t;
    if (hasPictures)
        t = QStringLiteral("Pictures: %1 fine, %2 NULL, %3 empty, %4 not pictures, %5 damaged")
                .arg(c.toString(fine), c.toString(null), c.toString(empty), c.toString(notPicture), c.toString(damaged));
    else
        t = QStringLiteral("This list has no picture column");
    // "Of them" refers to the damaged count, so this must be appended before the other parts.
    if (hasPictures && trailing > 0)
        t += QStringLiteral(" (%1 of them with bytes after the picture's end)").arg(c.toString(trailing));
    if (hasPictures && overBound > 0)
        t += QStringLiteral(", %1 too large or too slow to check").arg(c.toString(overBound));
    if (hasPictures && unverified > 0)
        t += QStringLiteral(", %1 SVG not checked (read as XML, never drawn)").arg(c.toString(unverified));
    if (hasPictures && unchecked > 0)
        t += QStringLiteral(", %1 being checked").arg(c.toString(unchecked));
    if (hasPictures && sizeDiffers > 0)
        t += QStringLiteral("\n%1 with a stored width × height that differs from the picture's own").arg(c.toString(sizeDiffers));
    // The list's columns cannot tell a missing patient from a patient with a part of the name
    // missing: both leave fullname NULL.
    if (withoutName >= 0)
        t += QStringLiteral("\n%1 without a patient name (no patient with that hn, or a part of the name is NULL)")
                 .arg(c.toString(withoutName));
    return t;
}

} // namespace pictures
