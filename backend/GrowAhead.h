#pragma once

// Growing a hash table ahead of need, at a moment of the caller's choosing.
//
// A table that grows by itself rehashes every entry inside the insertion that
// fills it, and the found-file indexes all fill at about the same file
// count: tens of milliseconds in one slice of a batch. Grown one at a time
// between slices, and a while before they fill, each costs its own turn of
// the event loop.

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace recovery {

// Tables that stay below this size grow by themselves at no cost worth a turn.
inline constexpr qsizetype kSmallTable = 2048;

// Grows `table` (QHash, QSet, IdSet: size(), capacity(), reserve()) when its
// entries and `incoming` more, plus a quarter, would not fit; whether it grew.
template <typename Table> bool growAhead(Table& table, qsizetype incoming)
{
    const qsizetype needed = qsizetype(table.size()) + incoming;
    if (needed < kSmallTable || needed + needed / 4 <= qsizetype(table.capacity()))
        return false;
    table.reserve(decltype(table.size())(2 * needed));
    return true;
}

// The same for a vector that will hold `needed` items in all: its capacity
// grows (one copy of what it holds) before an append would have to.
template <typename T> bool growAhead(std::vector<T>& vector, size_t needed, size_t limit = SIZE_MAX)
{
    needed = std::min(needed, limit);
    if (needed < size_t(kSmallTable) || needed + needed / 4 <= vector.capacity())
        return false;
    vector.reserve(std::min(2 * needed, limit));
    return true;
}

} // namespace recovery
