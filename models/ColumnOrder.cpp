#include "models/ColumnOrder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <functional>
#include <memory>

#include <QCollator>
#include <QLocale>
#include <QThread>

#include "exec/Executor.h"

namespace columnorder {

namespace {

// Below this many items one thread sorts sooner than several would start.
constexpr size_t kParallelFrom = 65536;

bool stopped(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Sorts in pieces on the thread pool, then merges them pairwise, each level in parallel.
template<typename T, typename Less>
void parallelSort(std::vector<T> &v, Less less)
{
    const size_t pieces = std::min<size_t>(size_t(std::max(1, QThread::idealThreadCount())), 8);
    if (v.size() < kParallelFrom || pieces < 2) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    std::vector<size_t> bounds;
    for (size_t k = 0; k <= pieces; ++k)
        bounds.push_back(v.size() * k / pieces);
    exec::forEach(pieces, [&](size_t k) {
        std::sort(v.begin() + qsizetype(bounds[k]), v.begin() + qsizetype(bounds[k + 1]), less);
    });
    while (bounds.size() > 2) {
        // Pairs of neighbouring pieces, the first of pair m starting at bounds[2m].
        exec::forEach((bounds.size() - 1) / 2, [&](size_t m) {
            const size_t k = 2 * m;
            std::inplace_merge(v.begin() + qsizetype(bounds[k]), v.begin() + qsizetype(bounds[k + 1]),
                               v.begin() + qsizetype(bounds[k + 2]), less);
        });
        std::vector<size_t> next;
        for (size_t k = 0; k < bounds.size(); k += 2)
            next.push_back(bounds[k]);
        if (next.back() != bounds.back())
            next.push_back(bounds.back());
        bounds = std::move(next);
    }
}

// The pieces a long list is cut into for the thread pool, and the work done on each:
// f(from, to, piece).
size_t piecesFor(size_t n)
{
    if (n < kParallelFrom)
        return 1;
    return std::min<size_t>(size_t(std::max(1, QThread::idealThreadCount())), 16);
}

template<typename F>
void inPieces(size_t n, size_t pieces, F f)
{
    if (pieces <= 1) {
        f(size_t(0), n, size_t(0));
        return;
    }
    exec::forEach(pieces, [&](size_t k) { f(n * k / pieces, n * (k + 1) / pieces, k); });
}

// A value's first eight weights packed in a number, and its row. An array of these is not
// cleared when it is made, since every element is written before it is read.
struct Keyed
{
    quint64 first;
    int second;
};

// Least significant byte first, a byte at a time, skipping the bytes every key shares: a
// million keys in a few passes over them, stable. Each pass counts and moves its pieces on
// the thread pool, every piece into its own places within each byte's share.
void radixSort(std::unique_ptr<Keyed[]> &v, size_t n)
{
    const size_t pieces = piecesFor(n);
    std::vector<quint64> ors(pieces, 0), ands(pieces, ~quint64(0));
    inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
        quint64 o = 0, a = ~quint64(0);
        for (size_t i = from; i < to; ++i) {
            o |= v[i].first;
            a &= v[i].first;
        }
        ors[k] = o;
        ands[k] = a;
    });
    quint64 anyBit = 0, everyBit = ~quint64(0);
    for (size_t k = 0; k < pieces; ++k) {
        anyBit |= ors[k];
        everyBit &= ands[k];
    }
    const quint64 varies = anyBit ^ everyBit;
    std::unique_ptr<Keyed[]> other = std::make_unique_for_overwrite<Keyed[]>(n);
    std::vector<std::array<size_t, 256>> count(pieces);
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varies >> shift) & 0xFF) == 0)
            continue;
        inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
            count[k].fill(0);
            for (size_t i = from; i < to; ++i)
                ++count[k][(v[i].first >> shift) & 0xFF];
        });
        size_t at = 0;
        for (int b = 0; b < 256; ++b)
            for (size_t k = 0; k < pieces; ++k) {
                const size_t c = count[k][size_t(b)];
                count[k][size_t(b)] = at;
                at += c;
            }
        inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
            std::array<size_t, 256> &place = count[k];
            for (size_t i = from; i < to; ++i)
                other[place[(v[i].first >> shift) & 0xFF]++] = v[i];
        });
        v.swap(other);
    }
}

// Ranks from (key, row) pairs: sorted by key, equal keys sharing a rank; NULL rows keep rank 0.
template<typename Key>
std::vector<int> ranksOfKeys(std::vector<std::pair<Key, int>> &keyed, size_t rows, const std::atomic_bool *stop)
{
    parallelSort(keyed, [](const auto &a, const auto &b) { return a.first < b.first; });
    if (stopped(stop))
        return {};
    std::vector<int> ranks(rows, 0);
    int rank = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i == 0 || keyed[i - 1].first < keyed[i].first)
            ++rank;
        ranks[size_t(keyed[i].second)] = rank;
    }
    return ranks;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// TIME as seconds: "-838:59:59.5", "12:00:00".
double timeSeconds(QByteArrayView v)
{
    const bool negative = v.startsWith('-');
    if (negative)
        v = v.sliced(1);
    double total = 0;
    int part = 0;
    qsizetype i = 0;
    while (i < v.size() && part < 3) {
        qsizetype j = i;
        while (j < v.size() && v[j] != ':')
            ++j;
        const double value = v.sliced(i, j - i).toDouble();
        total = total * 60 + value;
        ++part;
        i = j + 1;
    }
    for (; part < 3; ++part)
        total *= 60;
    return negative ? -total : total;
}

bool isPrintableAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The collator's order of printable ASCII, learnt from the collator itself: each character's
// primary weight (letters of either case share one) and its tertiary weight (lower case
// first). Printable ASCII has neither contractions nor expansions, so a string collates as its
// primary weights, then its tertiary ones, which compares a million file names without a sort
// key each.
struct AsciiWeights
{
    uchar primary[128] = {};
    uchar tertiary[128] = {};

    AsciiWeights()
    {
        QCollator collator{QLocale(QLocale::Thai, QLocale::Thailand)};
        std::vector<char> chars;
        for (char c = 0x20; c < 0x7F; ++c)
            chars.push_back(c);
        std::stable_sort(chars.begin(), chars.end(), [&](char a, char b) {
            return collator.compare(QString(QLatin1Char(a)), QString(QLatin1Char(b))) < 0;
        });
        uchar p = 1, t = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            // Two neighbours differ at the primary level when the next character cannot turn
            // their order round.
            if (i > 0) {
                const QString a = QString(QLatin1Char(chars[i - 1])) + QLatin1Char('z');
                const QString b = QString(QLatin1Char(chars[i])) + QLatin1Char('a');
                if (collator.compare(a, b) < 0) {
                    ++p;
                    t = 0;
                } else {
                    ++t;
                }
            }
            primary[uchar(chars[i])] = p;
            tertiary[uchar(chars[i])] = t;
        }
    }
    static const AsciiWeights &get()
    {
        static const AsciiWeights weights;
        return weights;
    }
    int compare(std::string_view a, std::string_view b) const
    {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const uchar x = primary[uchar(a[i])], y = primary[uchar(b[i])];
            if (x != y)
                return x < y ? -1 : 1;
        }
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        for (size_t i = 0; i < n; ++i) {
            const uchar x = tertiary[uchar(a[i])], y = tertiary[uchar(b[i])];
            if (x != y)
                return x < y ? -1 : 1;
        }
        return 0;
    }
};

} // namespace

int compareAscii(std::string_view a, std::string_view b)
{
    return AsciiWeights::get().compare(a, b);
}

namespace {

// Text in Thai order. Digits alone collate as their bytes do, which spares the collator a
// list of a million hospital numbers; printable ASCII collates by the weights above.
void orderText(const std::vector<std::string_view> &values, std::vector<int> &order, const std::atomic_bool *stop)
{
    const bool digitsOnly = std::all_of(values.begin(), values.end(), [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), isDigit);
    });
    // The first eight weights packed in a number sort most values without reaching for their
    // bytes; only values whose first eight agree are compared in full.
    auto sortByPrefix = [&](const auto &weightOf, const auto &less) {
        const size_t pieces = piecesFor(order.size());
        const size_t n = order.size();
        std::unique_ptr<Keyed[]> keyed = std::make_unique_for_overwrite<Keyed[]>(n);
        inPieces(order.size(), pieces, [&](size_t from, size_t to, size_t) {
            for (size_t i = from; i < to; ++i) {
                const std::string_view v = values[size_t(order[i])];
                quint64 key = 0;
                for (size_t k = 0; k < 8; ++k)
                    key = key << 8 | (k < v.size() ? weightOf(uchar(v[k])) : 0);
                keyed[i] = {key, order[i]};
            }
        });
        radixSort(keyed, n);
        // Values whose first eight weights agree: in full, among themselves. A piece starts
        // where its own first group does, so that no group is sorted by two pieces.
        auto groupStart = [&](size_t i) {
            while (i > 0 && i < n && keyed[i - 1].first == keyed[i].first)
                ++i;
            return i;
        };
        inPieces(n, pieces, [&](size_t from, size_t to, size_t) {
            from = groupStart(from);
            to = groupStart(to);
            while (from < to) {
                size_t end = from + 1;
                while (end < n && keyed[end].first == keyed[from].first)
                    ++end;
                if (end - from > 1)
                    std::sort(keyed.get() + from, keyed.get() + end,
                              [&](const auto &x, const auto &y) { return less(x.second, y.second); });
                for (size_t i = from; i < end; ++i)
                    order[i] = keyed[i].second;
                from = end;
            }
        });
    };
    if (digitsOnly) {
        sortByPrefix([](uchar c) { return c; }, [&](int a, int b) { return values[size_t(a)] < values[size_t(b)]; });
        return;
    }
    std::atomic_bool allAscii{true};
    inPieces(values.size(), piecesFor(values.size()), [&](size_t from, size_t to, size_t) {
        for (size_t i = from; i < to && allAscii.load(std::memory_order_relaxed); ++i)
            if (!isPrintableAscii(values[i]))
                allAscii = false;
    });
    if (allAscii) {
        const AsciiWeights &weights = AsciiWeights::get();
        sortByPrefix([&](uchar c) { return weights.primary[c]; },
                     [&](int a, int b) {
                         const int c = weights.compare(values[size_t(a)], values[size_t(b)]);
                         return c != 0 ? c < 0 : values[size_t(a)] < values[size_t(b)];
                     });
        return;
    }
    // Sort keys, made once for each value on every core, each piece with a collator of its own.
    std::vector<std::optional<QCollatorSortKey>> keys(values.size());
    const size_t pieces = std::max<size_t>(1, std::min<size_t>(values.size() / 4096 + 1, 64));
    exec::forEach(pieces, [&](size_t k) {
        QCollator collator{QLocale(QLocale::Thai, QLocale::Thailand)};
        const size_t from = values.size() * k / pieces, to = values.size() * (k + 1) / pieces;
        for (size_t i = from; i < to && !stopped(stop); ++i)
            keys[i].emplace(collator.sortKey(QString::fromUtf8(values[i].data(), qsizetype(values[i].size()))));
    });
    if (stopped(stop))
        return;
    parallelSort(order, [&](int a, int b) {
        const int c = keys[size_t(a)]->compare(*keys[size_t(b)]);
        return c != 0 ? c < 0 : values[size_t(a)] < values[size_t(b)];
    });
}

} // namespace

int compareNumbers(QByteArrayView a, QByteArrayView b)
{
    auto plain = [](QByteArrayView v) {
        for (char c : v)
            if (!isDigit(c) && c != '-' && c != '+' && c != '.')
                return false;
        return !v.isEmpty();
    };
    if (!plain(a) || !plain(b)) {
        // An exponent, inf or nan: as doubles, nan last.
        const double x = a.toDouble(), y = b.toDouble();
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) - std::isnan(y);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    struct Parts
    {
        bool negative = false;
        QByteArrayView whole, fraction;
    };
    auto split = [](QByteArrayView v) {
        Parts p;
        if (v.startsWith('-') || v.startsWith('+')) {
            p.negative = v.startsWith('-');
            v = v.sliced(1);
        }
        const qsizetype dot = v.indexOf('.');
        p.whole = dot < 0 ? v : v.first(dot);
        p.fraction = dot < 0 ? QByteArrayView() : v.sliced(dot + 1);
        while (!p.whole.isEmpty() && p.whole.front() == '0')
            p.whole = p.whole.sliced(1);
        while (!p.fraction.isEmpty() && p.fraction.back() == '0')
            p.fraction.chop(1);
        if (p.whole.isEmpty() && p.fraction.isEmpty())
            p.negative = false; // -0 is 0
        return p;
    };
    const Parts x = split(a), y = split(b);
    if (x.negative != y.negative)
        return x.negative ? -1 : 1;
    int magnitude;
    if (x.whole.size() != y.whole.size()) {
        magnitude = x.whole.size() < y.whole.size() ? -1 : 1;
    } else {
        magnitude = std::memcmp(x.whole.data(), y.whole.data(), size_t(x.whole.size()));
        if (magnitude == 0) {
            const qsizetype n = std::min(x.fraction.size(), y.fraction.size());
            magnitude = n ? std::memcmp(x.fraction.data(), y.fraction.data(), size_t(n)) : 0;
            if (magnitude == 0)
                magnitude = x.fraction.size() < y.fraction.size() ? -1 : (x.fraction.size() > y.fraction.size() ? 1 : 0);
        }
        magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
    }
    return x.negative ? -magnitude : magnitude;
}

std::vector<int> ranks(const RowSet &rows, int column, const std::atomic_bool *stop)
{
    const size_t n = size_t(std::max<qsizetype>(0, rows.recordCount()));
    if (column < 0 || column >= rows.fieldCount())
        return std::vector<int>(n, 0);
    const TFieldKind kind = rows.field(column).kind;

    if (kind == TFieldKind::Float || kind == TFieldKind::Time || kind == TFieldKind::Binary) {
        std::vector<std::pair<qint64, int>> sizes;
        std::vector<std::pair<double, int>> real;
        for (size_t r = 0; r < n; ++r) {
            if ((r & 0xFFFF) == 0 && stopped(stop))
                return {};
            if (rows.isNull(qsizetype(r), column))
                continue;
            const QByteArrayView v = rows.raw(qsizetype(r), column);
            if (kind == TFieldKind::Binary) {
                sizes.emplace_back(v.size(), int(r));
            } else {
                const double d = kind == TFieldKind::Time ? timeSeconds(v) : v.toDouble();
                real.emplace_back(std::isnan(d) ? HUGE_VAL : d, int(r));
            }
        }
        return kind == TFieldKind::Binary ? ranksOfKeys(sizes, n, stop) : ranksOfKeys(real, n, stop);
    }

    // Hospital numbers, and dates, often stand in the list's order already: then each row's
    // rank is counted in one pass.
    if (kind == TFieldKind::Text || kind == TFieldKind::Date || kind == TFieldKind::DateTime) {
        bool inOrder = true;
        std::string_view previous;
        bool any = false;
        for (size_t r = 0; r < n && inOrder; ++r) {
            if (rows.isNull(qsizetype(r), column)) {
                inOrder = !any; // NULL only before every value
                continue;
            }
            const QByteArrayView v = rows.raw(qsizetype(r), column);
            const std::string_view s(v.data(), size_t(v.size()));
            if (kind == TFieldKind::Text && !std::all_of(s.begin(), s.end(), isDigit))
                inOrder = false;
            else if (any && s < previous)
                inOrder = false;
            previous = s;
            any = true;
        }
        if (inOrder) {
            std::vector<int> result(n, 0);
            int rank = 0;
            std::string_view last;
            bool seen = false;
            for (size_t r = 0; r < n; ++r) {
                if (rows.isNull(qsizetype(r), column))
                    continue;
                const QByteArrayView v = rows.raw(qsizetype(r), column);
                const std::string_view s(v.data(), size_t(v.size()));
                if (!seen || s != last)
                    ++rank;
                result[r] = rank;
                last = s;
                seen = true;
            }
            return result;
        }
    }

    // Each distinct value is put in order once, and each row takes its value's rank. The values
    // are numbered in an open-addressing hash table, since a tree node for each of a million
    // file names would take longer than sorting them. Where nearly every value of a sample is
    // different (keys, file names), each row's value is taken as it is, and equal neighbours
    // are found after the sort.
    std::vector<std::string_view> values;
    std::vector<int> idOf(n, -1);
    const bool mostlyDistinct = [&] {
        const size_t sample = std::min<size_t>(n, 4096);
        std::vector<std::string_view> seen;
        for (size_t r = 0; r < sample; ++r)
            if (!rows.isNull(qsizetype(r), column)) {
                const QByteArrayView v = rows.raw(qsizetype(r), column);
                seen.emplace_back(v.data(), size_t(v.size()));
            }
        std::sort(seen.begin(), seen.end());
        return sample >= 1024 && size_t(std::unique(seen.begin(), seen.end()) - seen.begin()) * 10 > seen.size() * 9;
    }();
    if (mostlyDistinct) {
        // Each piece counts its values, then writes them where the pieces before it end.
        const size_t pieces = piecesFor(n);
        std::vector<size_t> start(pieces + 1, 0);
        inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
            size_t count = 0;
            for (size_t r = from; r < to; ++r)
                count += !rows.isNull(qsizetype(r), column);
            start[k + 1] = count;
        });
        for (size_t k = 0; k < pieces; ++k)
            start[k + 1] += start[k];
        values.resize(start[pieces]);
        inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
            size_t id = start[k];
            for (size_t r = from; r < to; ++r) {
                if (rows.isNull(qsizetype(r), column))
                    continue;
                const QByteArrayView v = rows.raw(qsizetype(r), column);
                idOf[r] = int(id);
                values[id++] = std::string_view(v.data(), size_t(v.size()));
            }
        });
    } else {
        // Each piece of the rows finds its own distinct values in a table that grows with
        // them (a few thousand dates stay in the cache); then the pieces' values are merged
        // into one list, and each row's number turned into the list's.
        struct Distinct
        {
            std::vector<int> table = std::vector<int>(1024, -1);
            std::vector<std::string_view> values;
            std::vector<size_t> hashes;
            // The value's number, adding it when it is new.
            int add(std::string_view s, size_t h)
            {
                if (values.size() * 2 >= table.size()) {
                    std::vector<int> wider(table.size() * 2, -1);
                    for (size_t id = 0; id < values.size(); ++id) {
                        size_t at = hashes[id] & (wider.size() - 1);
                        while (wider[at] >= 0)
                            at = (at + 1) & (wider.size() - 1);
                        wider[at] = int(id);
                    }
                    table.swap(wider);
                }
                const size_t mask = table.size() - 1;
                size_t at = h & mask;
                while (table[at] >= 0 && (hashes[size_t(table[at])] != h || values[size_t(table[at])] != s))
                    at = (at + 1) & mask;
                if (table[at] < 0) {
                    table[at] = int(values.size());
                    values.push_back(s);
                    hashes.push_back(h);
                }
                return table[at];
            }
        };
        const size_t pieces = piecesFor(n);
        std::vector<Distinct> local(pieces);
        inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
            for (size_t r = from; r < to; ++r) {
                if ((r & 0xFFFF) == 0 && stopped(stop))
                    return;
                if (rows.isNull(qsizetype(r), column))
                    continue;
                const QByteArrayView v = rows.raw(qsizetype(r), column);
                const std::string_view s(v.data(), size_t(v.size()));
                idOf[r] = local[k].add(s, std::hash<std::string_view>()(s));
            }
        });
        if (stopped(stop))
            return {};
        Distinct all;
        std::vector<std::vector<int>> global(pieces);
        for (size_t k = 0; k < pieces; ++k) {
            global[k].resize(local[k].values.size());
            for (size_t id = 0; id < local[k].values.size(); ++id)
                global[k][id] = all.add(local[k].values[id], local[k].hashes[id]);
        }
        inPieces(n, pieces, [&](size_t from, size_t to, size_t k) {
            for (size_t r = from; r < to; ++r)
                if (idOf[r] >= 0)
                    idOf[r] = global[k][size_t(idOf[r])];
        });
        values = std::move(all.values);
    }
    std::vector<int> order(values.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    auto view = [&](int i) { return QByteArrayView(values[size_t(i)].data(), qsizetype(values[size_t(i)].size())); };
    std::vector<char> same(values.size(), 0); // same[k]: order[k] equals order[k - 1]
    switch (kind) {
    case TFieldKind::Integer:
    case TFieldKind::Float:
    case TFieldKind::Decimal:
        parallelSort(order, [&](int a, int b) { return compareNumbers(view(a), view(b)) < 0; });
        for (size_t k = 1; k < order.size(); ++k)
            same[k] = compareNumbers(view(order[k - 1]), view(order[k])) == 0;
        break;
    case TFieldKind::Text:
    case TFieldKind::Other:
        orderText(values, order, stop);
        break;
    default:
        // Dates in ISO form, BIT values: their bytes are their order.
        parallelSort(order, [&](int a, int b) { return values[size_t(a)] < values[size_t(b)]; });
        break;
    }
    if (stopped(stop))
        return {};
    if (mostlyDistinct && kind != TFieldKind::Integer && kind != TFieldKind::Float && kind != TFieldKind::Decimal)
        inPieces(order.size(), piecesFor(order.size()), [&](size_t from, size_t to, size_t) {
            for (size_t k = std::max<size_t>(from, 1); k < to; ++k)
                same[k] = values[size_t(order[k - 1])] == values[size_t(order[k])];
        });
    std::vector<int> rankOfId(values.size());
    int rank = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (!same[k])
            ++rank;
        rankOfId[size_t(order[k])] = rank;
    }
    std::vector<int> result(n, 0);
    for (size_t r = 0; r < n; ++r)
        if (idOf[r] >= 0)
            result[r] = rankOfId[size_t(idOf[r])];
    return result;
}

} // namespace columnorder
