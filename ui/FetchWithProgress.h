#pragma once

#include <functional>

#include "db/TADODataSet.h"

class QProgressBar;

// What the worker runs to open the data set, reporting rows fetched through the callback.
using DataSetOpener = std::function<void(TADODataSet &, const TADODataSet::FetchProgress &)>;

// Opens the data set on a worker thread while this thread waits in an event loop that paints
// the window but takes no input. The bar moves as busy while the server runs the query and
// counts the rows as they are read; it is empty again on every way out. An error from the
// worker is thrown again here. Without an opener the worker runs dataSet.open().
void openWithProgress(TADODataSet &dataSet, QProgressBar *bar, const DataSetOpener &open = {});
