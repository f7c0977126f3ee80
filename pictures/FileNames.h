#pragma once

#include <QString>

#include "pictures/PictureInfo.h"

// Names for a stored picture written to a file.
namespace pictures {

// The path with the real format's extension: kept when it already has one of that format's,
// replaced when it has another picture format's, added otherwise.
QString withRealSuffix(const QString &path, Format format);
// A file name for the picture: its stored name, else its key, else "picture", with the real
// format's extension; characters no file name should hold become '_'.
QString suggestedFileName(const QString &storedName, const QString &key, Format format);

} // namespace pictures
