#pragma once

#include <QString>

// The clinical system's own queries for the two picture lists, spaces included.
namespace clinical {

inline const QString kPatientQuery = QStringLiteral(
    "SELECT pimg.hn,CONCAT(pname,fname,\"  \",lname) AS fullname  ,pimg.image,pimg.image_name,pimg.width,"
    "pimg.height,pimg.capture_date  FROM patient_image   pimg  LEFT OUTER JOIN patient p ON pimg.hn=p.hn   "
    "ORDER BY pimg.hn ");
inline const QString kPersonQuery = QStringLiteral("SELECT * FROM person_image");

} // namespace clinical
