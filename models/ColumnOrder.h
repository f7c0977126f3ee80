#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "db/RowSet.h"

// The order of a list by one of its columns, as the grid sorts it when its header is clicked:
// numbers by their value (every digit of a DECIMAL counts), dates and times by time, text in
// Thai order, binary values by their size; NULL before everything else.
namespace columnorder {

// Each row's place among the column's distinct values, lowest first: rows whose values are
// equal share a rank. Runs on any thread while the rows stay as they are; empty when `stop`
// became true before it was done. Spreads the work over the thread pool for long lists.
std::vector<int> ranks(const RowSet &rows, int column, const std::atomic_bool *stop = nullptr);

// Exact comparison of two numbers as the server writes them ("-12.50", "7", "1e+20"): below
// zero, zero, above zero as a is less than, equal to or greater than b.
int compareNumbers(QByteArrayView a, QByteArrayView b);

// Printable ASCII text (0x20 to 0x7E) compared as the Thai collator compares it, without one.
int compareAscii(std::string_view a, std::string_view b);

} // namespace columnorder
