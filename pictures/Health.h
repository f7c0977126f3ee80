#pragma once

#include <QString>

#include "pictures/PictureInfo.h"

namespace pictures {

// How many of a list's pictures are in each state, for the count's tool tip.
struct Health
{
    bool hasPictures = false;
    qsizetype fine = 0, null = 0, empty = 0, notPicture = 0, damaged = 0;
    qsizetype overBound = 0; // stopped by a decode's bound of memory or time (TooLarge, TooSlow)
    qsizetype trailing = 0;  // of the damaged, those whose damage is bytes after the picture's end
    qsizetype unverified = 0; // of a format that is read but not checked (SVG)
    qsizetype withoutName = -1; // rows whose fullname is NULL; -1 for a list without one
    qsizetype sizeDiffers = 0;  // fine pictures whose stored width and height are not their own
    qsizetype unchecked = 0;    // pictures whose check has not ended yet

    void add(State state, bool trailing = false);
    void remove(State state, bool trailing = false);
    QString text() const;
};

} // namespace pictures
