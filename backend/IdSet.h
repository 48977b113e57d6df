#pragma once

// A set of file ids in one flat table.
//
// Every found file joins seven or eight groups (its category, extension,
// deleted state and each level of its folder), so a batch of found files
// makes a couple of thousand insertions into sets of up to hundreds of
// thousands of ids. Open addressing keeps them in one array: no allocation
// per insertion, and one probe that usually lands in the right place.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace recovery {

class IdSet {
public:
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    bool contains(int id) const
    {
        if (id == kEmpty)
            return m_holdsEmptyValue;
        if (m_slots.empty())
            return false;
        for (std::size_t slot = home(id);; slot = next(slot)) {
            if (m_slots[slot] == id)
                return true;
            if (m_slots[slot] == kEmpty)
                return false;
        }
    }

    // Whether the id was added.
    bool insert(int id)
    {
        if (id == kEmpty) {
            if (m_holdsEmptyValue)
                return false;
            m_holdsEmptyValue = true;
            ++m_size;
            return true;
        }
        // At most half full, so that probes stay short.
        if (2 * std::size_t(m_stored + 1) > m_slots.size())
            grow(m_slots.empty() ? 8 : 2 * m_slots.size());
        std::size_t slot = home(id);
        for (; m_slots[slot] != kEmpty; slot = next(slot)) {
            if (m_slots[slot] == id)
                return false;
        }
        m_slots[slot] = id;
        ++m_stored;
        ++m_size;
        return true;
    }

    // Whether the id was there.
    bool remove(int id)
    {
        if (id == kEmpty) {
            if (!m_holdsEmptyValue)
                return false;
            m_holdsEmptyValue = false;
            --m_size;
            return true;
        }
        if (m_slots.empty())
            return false;
        std::size_t hole = home(id);
        for (; m_slots[hole] != id; hole = next(hole)) {
            if (m_slots[hole] == kEmpty)
                return false;
        }
        // Move later entries of the probe chain back into the hole, so that
        // every entry stays reachable from its home slot without markers.
        for (std::size_t slot = next(hole); m_slots[slot] != kEmpty; slot = next(slot)) {
            const std::size_t wanted = home(m_slots[slot]);
            const bool between = hole <= slot ? (hole < wanted && wanted <= slot) : (hole < wanted || wanted <= slot);
            if (!between) {
                m_slots[hole] = m_slots[slot];
                hole = slot;
            }
        }
        m_slots[hole] = kEmpty;
        --m_stored;
        --m_size;
        return true;
    }

    // How many ids the set holds before its table grows.
    int capacity() const { return int(m_slots.size() / 2); }

    // Grows the table now so that it holds `ids` ids without growing again.
    void reserve(int ids)
    {
        if (ids <= capacity())
            return;
        std::size_t size = 8;
        while (size < 2 * std::size_t(ids))
            size *= 2;
        grow(size);
    }

    // Calls f(id) for every id, in no particular order.
    template <typename F> void forEach(F&& f) const
    {
        if (m_holdsEmptyValue)
            f(kEmpty);
        for (const int id : m_slots) {
            if (id != kEmpty)
                f(id);
        }
    }

private:
    // Marks an unused slot; an id of this value is kept apart.
    static constexpr int kEmpty = std::numeric_limits<int>::min();

    std::size_t home(int id) const
    {
        // Fibonacci hashing: the top bits of the product spread ids that
        // follow each other or share a stride over the whole table.
        return std::size_t((std::uint64_t(std::uint32_t(id)) * 0x9E3779B97F4A7C15ULL) >> m_shift);
    }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (m_slots.size() - 1); }

    // `size` is a power of two.
    void grow(std::size_t size)
    {
        std::vector<int> old(size, kEmpty);
        old.swap(m_slots);
        int bits = 0;
        while ((std::size_t(1) << bits) < m_slots.size())
            ++bits;
        m_shift = 64 - bits;
        for (const int id : old) {
            if (id == kEmpty)
                continue;
            std::size_t slot = home(id);
            while (m_slots[slot] != kEmpty)
                slot = next(slot);
            m_slots[slot] = id;
        }
    }

    std::vector<int> m_slots; // a power of two in size, or empty
    int m_shift = 64;
    int m_stored = 0; // ids in m_slots
    int m_size = 0;   // m_stored, and the id kEmpty when held
    bool m_holdsEmptyValue = false;
};

} // namespace recovery
