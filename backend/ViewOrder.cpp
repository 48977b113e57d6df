#include "backend/ViewOrder.h"

#include "backend/GrowAhead.h"

#include <algorithm>

namespace recovery {

namespace {

// Blocks are filled to this size and split once they hold twice as many.
constexpr int kBlockIds = 1024;
// Ids from 0 up to this bound are looked up in the table; the table grows to
// the largest such id held, so a stray large id costs at most 64 MiB.
constexpr int kTableIds = 1 << 24;

} // namespace

int ViewOrder::locate(int row) const
{
    // The last block whose first row is not above the row.
    const auto it = std::upper_bound(m_starts.cbegin(), m_starts.cend(), row);
    return int(it - m_starts.cbegin()) - 1;
}

int ViewOrder::blockOf(int id) const
{
    if (id >= 0 && id < kTableIds)
        return size_t(id) < m_blockById.size() ? m_blockById[size_t(id)] : -1;
    return m_otherBlockOf.value(id, -1);
}

void ViewOrder::setBlockOf(int id, int number)
{
    if (id < 0 || id >= kTableIds) {
        m_otherBlockOf.insert(id, number);
        return;
    }
    if (size_t(id) >= m_blockById.size())
        m_blockById.resize(std::min(std::max(size_t(id) + 1, m_blockById.size() * 3 / 2), size_t(kTableIds)), -1);
    m_blockById[size_t(id)] = number;
}

void ViewOrder::forget(int id)
{
    if (id >= 0 && id < kTableIds)
        m_blockById[size_t(id)] = -1;
    else
        m_otherBlockOf.remove(id);
}

int ViewOrder::at(int row) const
{
    const int ordinal = locate(row);
    return m_blocks[size_t(m_order[size_t(ordinal)])].ids[size_t(row - m_starts[size_t(ordinal)])];
}

int ViewOrder::rowOf(int id) const
{
    const int number = blockOf(id);
    if (number < 0)
        return -1;
    const Block& block = m_blocks[size_t(number)];
    const auto at = std::find(block.ids.cbegin(), block.ids.cend(), id);
    return m_starts[size_t(block.ordinal)] + int(at - block.ids.cbegin());
}

int ViewOrder::takeBlock()
{
    if (!m_unused.empty()) {
        const int number = m_unused.back();
        m_unused.pop_back();
        return number;
    }
    m_blocks.emplace_back();
    return int(m_blocks.size()) - 1;
}

void ViewOrder::renumber(int fromOrdinal)
{
    m_starts.resize(m_order.size());
    int start = fromOrdinal > 0 ? m_starts[size_t(fromOrdinal - 1)] +
                                      int(m_blocks[size_t(m_order[size_t(fromOrdinal - 1)])].ids.size())
                                : 0;
    for (size_t ordinal = size_t(fromOrdinal); ordinal < m_order.size(); ++ordinal) {
        Block& block = m_blocks[size_t(m_order[ordinal])];
        block.ordinal = int(ordinal);
        m_starts[ordinal] = start;
        start += int(block.ids.size());
    }
}

void ViewOrder::assign(const std::vector<int>& ids)
{
    clear();
    for (size_t first = 0; first < ids.size(); first += kBlockIds) {
        const int number = takeBlock();
        Block& block = m_blocks[size_t(number)];
        const size_t end = std::min(ids.size(), first + kBlockIds);
        block.ids.assign(ids.cbegin() + qsizetype(first), ids.cbegin() + qsizetype(end));
        for (const int id : block.ids)
            setBlockOf(id, number);
        m_order.push_back(number);
    }
    m_size = int(ids.size());
    renumber(0);
}

void ViewOrder::splitIfLarge(int ordinal)
{
    const int number = m_order[size_t(ordinal)];
    if (m_blocks[size_t(number)].ids.size() <= size_t(2 * kBlockIds))
        return;
    std::vector<int> rest(m_blocks[size_t(number)].ids.begin() + kBlockIds, m_blocks[size_t(number)].ids.end());
    m_blocks[size_t(number)].ids.resize(kBlockIds);
    int at = ordinal + 1;
    for (size_t first = 0; first < rest.size(); first += kBlockIds, ++at) {
        const int piece = takeBlock(); // may move m_blocks
        Block& block = m_blocks[size_t(piece)];
        block.ids.assign(rest.cbegin() + qsizetype(first),
                         rest.cbegin() + qsizetype(std::min(rest.size(), first + kBlockIds)));
        for (const int id : block.ids)
            setBlockOf(id, piece);
        m_order.insert(m_order.begin() + at, piece);
    }
    renumber(ordinal);
}

void ViewOrder::insert(int row, const int* ids, int count)
{
    if (count <= 0)
        return;
    if (m_order.empty()) {
        m_order.push_back(takeBlock());
        renumber(0);
    }
    // At the end of the view, or at a block's first row, the ids go to the
    // end of the block before, which keeps appends from splitting blocks.
    int ordinal = row >= m_size ? int(m_order.size()) - 1 : locate(row);
    if (ordinal > 0 && row == m_starts[size_t(ordinal)])
        --ordinal;
    const int number = m_order[size_t(ordinal)];
    Block& block = m_blocks[size_t(number)];
    const int offset = std::min(row - m_starts[size_t(ordinal)], int(block.ids.size()));
    block.ids.insert(block.ids.begin() + offset, ids, ids + count);
    for (int i = 0; i < count; ++i)
        setBlockOf(ids[i], number);
    m_size += count;
    for (size_t later = size_t(ordinal) + 1; later < m_order.size(); ++later)
        m_starts[later] += count;
    splitIfLarge(ordinal);
}

void ViewOrder::remove(int row, int count)
{
    count = std::min(count, m_size - row);
    while (count > 0) {
        const int ordinal = locate(row);
        const int number = m_order[size_t(ordinal)];
        Block& block = m_blocks[size_t(number)];
        const int offset = row - m_starts[size_t(ordinal)];
        const int taken = std::min(count, int(block.ids.size()) - offset);
        const auto first = block.ids.begin() + offset;
        for (auto it = first; it != first + taken; ++it)
            forget(*it);
        block.ids.erase(first, first + taken);
        m_size -= taken;
        count -= taken;
        if (block.ids.empty()) {
            block.ids.shrink_to_fit();
            m_unused.push_back(number);
            m_order.erase(m_order.begin() + ordinal);
            renumber(ordinal);
        } else {
            for (size_t later = size_t(ordinal) + 1; later < m_order.size(); ++later)
                m_starts[later] -= taken;
        }
    }
}

void ViewOrder::clear()
{
    // Only the ids held are forgotten, and the blocks keep their storage for
    // the next fill.
    for (const int number : m_order) {
        Block& block = m_blocks[size_t(number)];
        for (const int id : block.ids)
            forget(id);
        block.ids.clear();
        m_unused.push_back(number);
    }
    m_order.clear();
    m_starts.clear();
    m_otherBlockOf.clear();
    m_size = 0;
}

bool ViewOrder::reserveStep(qsizetype incoming)
{
    // The backend numbers files from 0 up, so the id table will reach about
    // as far as the files it will hold.
    return growAhead(m_blockById, size_t(m_size) + size_t(incoming), size_t(kTableIds));
}

std::vector<int> ViewOrder::ids() const
{
    std::vector<int> all;
    all.reserve(size_t(m_size));
    for (const int number : m_order)
        all.insert(all.end(), m_blocks[size_t(number)].ids.cbegin(), m_blocks[size_t(number)].ids.cend());
    return all;
}

} // namespace recovery
