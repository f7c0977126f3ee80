#pragma once

#include <Qt>

// What the item models give beyond display text, for views that know nothing of their rows.
enum DataRoles : int {
    RawBytesRole = Qt::UserRole + 1, // QByteArray of the cell's stored value, null for NULL
    IsNullRole,                      // bool: the cell is NULL
    // On any cell of a row: that row's picture. Invalid where the list has no picture column.
    PictureBytesRole,   // QByteArray, null for NULL
    PictureIsNullRole,  // bool
    PictureKeyRole,     // QString: "hn 000000001", or the first column's name and value
    PictureNameRole,    // QString: the stored file name, when the list has one
    // int: how bad the row's picture is by its verdict so far, worst first, for sorting.
    PictureVerdictRole,
    // bool: the row's check found the picture not fine, or its stored size differs.
    PictureIsProblemRole,
};
