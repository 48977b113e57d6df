#pragma once

// A list that grows by whole chunks of a fixed size and never moves what it
// holds.
//
// The found-file model appends a few dozen records at a time between two
// frames. In one flat array every doubling moved all records at once into a
// fresh block, and touching the fresh block's pages for the first time cost
// as much again: up to a tenth of a second at fifty thousand files. Here an
// append takes at most one new chunk of its own size.

#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <vector>

namespace recovery {

template <typename T, int ChunkBits = 8> class ChunkedList {
public:
    static constexpr qsizetype kChunk = qsizetype(1) << ChunkBits;

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // The index must lie in [0, size()).
    const T& at(qsizetype i) const { return m_chunks[size_t(i >> ChunkBits)][size_t(i & (kChunk - 1))]; }
    T& operator[](qsizetype i) { return m_chunks[size_t(i >> ChunkBits)][size_t(i & (kChunk - 1))]; }
    const T& last() const { return at(m_size - 1); }
    T& last() { return (*this)[m_size - 1]; }

    void append(const T& value)
    {
        if (m_size == qsizetype(m_chunks.size()) * kChunk)
            m_chunks.push_back(std::make_unique<T[]>(size_t(kChunk)));
        (*this)[m_size] = value;
        ++m_size;
    }

    // Drops the items from `size` on, and the chunks no longer used.
    void truncate(qsizetype size)
    {
        if (size >= m_size)
            return;
        const qsizetype kept = std::max<qsizetype>(size, 0);
        const qsizetype chunks = (kept + kChunk - 1) >> ChunkBits;
        m_chunks.resize(size_t(chunks));
        for (qsizetype i = kept; i < std::min(m_size, chunks * kChunk); ++i)
            (*this)[i] = T();
        m_size = kept;
    }

    void clear()
    {
        m_chunks = std::vector<std::unique_ptr<T[]>>();
        m_size = 0;
    }

    template <typename F> void forEach(F&& f) const
    {
        for (qsizetype i = 0; i < m_size; ++i)
            f(at(i));
    }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    qsizetype m_size = 0;
};

} // namespace recovery
