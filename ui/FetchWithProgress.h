#pragma once

#include <functional>
#include <memory>

#include "db/TADODataSet.h"
#include "ui/CommandRunner.h"

class QProgressBar;

// What the job runs to open the data set; it reports the rows fetched so far through the
// callback it is given.
using DataSetOpener = std::function<void(TADODataSet &, const TADODataSet::FetchProgress &)>;

// Fetches a list as a command's job, on the job's own thread. While the server is still running
// the query, the bar moves as busy; once rows arrive, it counts them against the rows expected.
// However the job ends, the bar is emptied and then `ended` runs. An error from the fetch
// becomes the command's failure. A cancel makes the next progress report throw, which stops the
// copying of the rows that have already arrived. Without an opener, the job runs
// dataSet.open().
CommandRunner::Wait fetchWithProgress(std::shared_ptr<TADODataSet> dataSet, QProgressBar *bar,
                                      std::function<void()> ended = {}, DataSetOpener open = {});
