#pragma once

class QProgressBar;
class TADODataSet;

// Opens the data set on a worker thread while this thread waits in an event loop that paints
// the window but takes no input. The bar moves as busy while the server runs the query and
// counts the rows as they are read; it is empty again on every way out. An error from the
// worker is thrown again here.
void openWithProgress(TADODataSet &dataSet, QProgressBar *bar);
