#pragma once

#include <functional>
#include <memory>

#include "db/TADODataSet.h"
#include "ui/CommandRunner.h"

class QProgressBar;

// What the worker runs to open the data set, reporting rows fetched through the callback.
using DataSetOpener = std::function<void(TADODataSet &, const TADODataSet::FetchProgress &)>;

// A list's fetch as a command's job: the data set opens on a pool thread while the bar moves as
// busy while the server runs the query, then counts the rows as they are read; the bar is empty
// again however the job ends, and then `ended` runs. An error from the fetch goes to the
// command's failure; a cancel stops the copying of rows that have come in. Without an opener
// the worker runs dataSet.open().
CommandRunner::Wait fetchWithProgress(std::shared_ptr<TADODataSet> dataSet, QProgressBar *bar,
                                      std::function<void()> ended = {}, DataSetOpener open = {});
