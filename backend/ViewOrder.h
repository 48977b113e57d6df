#pragma once

// The file ids of a view, in the order the view shows them.
//
// A sorted view of half a million files takes each batch of newly found
// files at a few hundred scattered rows, and loses removed files at as many.
// A flat list would move every row after each of those places; this one keeps
// the ids in blocks of about a thousand, so that inserting, removing and
// finding a row by position or by id each touch one block and the list of
// blocks.

#include <QHash>

#include <vector>

namespace recovery {

class ViewOrder {
public:
    int size() const { return m_size; }
    // The id at a row; the row must lie in [0, size()).
    int at(int row) const;
    // The row of an id, -1 when the id is not in the view.
    int rowOf(int id) const;
    bool contains(int id) const { return blockOf(id) >= 0; }
    // The ids must be distinct.
    void assign(const std::vector<int>& ids);
    // Inserts ids (distinct, and not in the view yet) before the row; row may
    // be size() to append.
    void insert(int row, const int* ids, int count);
    void remove(int row, int count);
    void clear();
    std::vector<int> ids() const;
    // Grows the id index for `incoming` more ids when they would fill it;
    // whether it grew.
    bool reserveStep(qsizetype incoming);

private:
    struct Block {
        std::vector<int> ids;
        int ordinal = 0; // position in m_order
    };

    int locate(int row) const;
    // The block that holds an id, -1 when none does.
    int blockOf(int id) const;
    void setBlockOf(int id, int number);
    void forget(int id);
    int takeBlock();
    // Ordinals and first rows of the blocks from one position in m_order on.
    void renumber(int fromOrdinal);
    void splitIfLarge(int ordinal);

    std::vector<Block> m_blocks; // by block number
    std::vector<int> m_unused;   // block numbers free for reuse
    std::vector<int> m_order;    // block numbers in view order
    std::vector<int> m_starts;   // the first row of each block of m_order
    // id -> block number. The backend numbers a scan's files from 0, so a
    // table indexed by id serves them, and a search that lists a tenth of
    // half a million files forgets the others by visiting them rather than
    // by emptying and refilling a hash. Other ids go to the hash.
    std::vector<int> m_blockById; // -1 where no block holds the id
    QHash<int, int> m_otherBlockOf;
    int m_size = 0;
};

} // namespace recovery
