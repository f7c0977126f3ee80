#pragma once

#include <functional>
#include <memory>

#include "ui/CommandRunner.h"

class QProgressBar;
class TADODataSet;

// A list's fetch as a command's job: the data set opens on a pool thread while the bar moves as
// busy while the server runs the query, then counts the rows as they are read; the bar is empty
// again however the job ends, and then `ended` runs. An error from the fetch goes to the
// command's failure; a cancel stops the copying of rows that have come in.
CommandRunner::Wait fetchWithProgress(std::shared_ptr<TADODataSet> dataSet, QProgressBar *bar,
                                      std::function<void()> ended = {});
