#pragma once

// The engine's own string and list types. Every text that crosses an engine
// interface is a BString (UTF-16 in char16_t units, so that on-disk names from
// NTFS, exFAT and FAT long names keep their exact units), every list a BList.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

template <typename T>
class BList;

class BString {
public:
    BString();
    BString(const char16_t* text, int count = -1);
    BString(const char* text, int count = -1);
    BString(const BString& other);
    BString(const BString* other);
    ~BString();

    BString& operator=(const BString& other);

    // UTF-8 form, cached until the next ToStr, assignment or destruction.
    const char* ToStr();
    const char16_t* Buffer() const { return m_buffer; }
    uint32_t Length() const { return m_length; }
    uint32_t Bytes() const { return m_length * 2; }
    bool IsEmpty() const { return m_length == 0; }
    char16_t operator[](unsigned i) const { return i < m_length ? m_buffer[i] : 0; }
    bool IsEnd(unsigned i) const { return i >= m_length; }
    bool InString(unsigned i) const { return i < m_length; }

    BString& operator+=(const BString& other);
    BString operator+(const BString& other) const;
    void Append(char16_t c);

    // 0 when equal; otherwise the sign of `other` compared with this string.
    int Cmp(const BString& other) const;
    int ICmp(const BString& other) const;

    int IndexOf(char16_t c) const;
    int LastIndexOf(char16_t c) const;
    int IndexOf(const BString& part) const;
    int Count(char16_t c) const;

    BString Left(unsigned n) const;
    BString Right(unsigned n) const;
    BString Mid(unsigned start, unsigned n) const;
    BString GetExName() const;

    static BString Number(unsigned value, unsigned radix);
    BString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    uint32_t ToUInt(unsigned base) const;
    uint64_t ToULonglong(uint64_t base) const;
    void Touppercase();
    static bool IinStr(const char16_t* text, const char16_t* part);

    // The caller owns the list and every string in it.
    BList<BString*>* split(const char16_t* separator) const;

private:
    void Assign(const char16_t* text, size_t count);
    void AssignNarrow(const char* text, size_t count);
    void FreeNarrow();

    char16_t* m_buffer;
    char* m_narrow;
    uint32_t m_length;
};

// Singly linked list with an index array of node pointers for constant-time
// GetAt; entry i always points at node i. The list owns its nodes (and the
// elements held by value), never the pointees of pointer elements.
template <typename T>
class BList {
public:
    struct Node {
        Node* next;
        T value;
    };

    BList() = default;
    BList(const BList&) = delete;
    BList& operator=(const BList&) = delete;
    ~BList() { Clear(); }

    void Add(T value)
    {
        Node* node = new Node{nullptr, std::move(value)};
        if (m_tail)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        ++m_count;
        if (m_index && m_count < m_capacity) {
            m_index[m_count - 1] = node;
            return;
        }
        RebuildIndex();
    }

    void RemoveAt(unsigned i)
    {
        if (!m_head || i >= m_count)
            return;
        Node* removed;
        if (i == 0) {
            removed = m_head;
            m_head = removed->next;
        } else {
            Node* before = m_index[i - 1];
            removed = before->next;
            before->next = removed->next;
        }
        delete removed;
        --m_count;
        if (m_count == 0) {
            m_tail = nullptr;
            FreeIndex();
            return;
        }
        // The entries after i shift down by one: the same array a walk of the
        // chain would produce, without walking it.
        std::memmove(m_index + i, m_index + i + 1, (m_count - i) * sizeof(Node*));
        m_tail = m_index[m_count - 1];
    }

    // Callers keep i < Count().
    T& GetAt(unsigned i) { return m_index[i]->value; }
    const T& GetAt(unsigned i) const { return m_index[i]->value; }
    uint32_t Count() const { return m_count; }

    void Clear()
    {
        Node* node = m_head;
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
        FreeIndex();
    }

    Node* Head() const { return m_head; }
    Node* Tail() const { return m_tail; }
    uint32_t IndexCapacity() const { return m_capacity; }

private:
    void FreeIndex()
    {
        std::free(m_index);
        m_index = nullptr;
        m_capacity = 0;
    }

    // Grows the index to at least count + 1000 entries. Past a few thousand
    // entries it grows by half instead, so that lists of millions of parked
    // records do not cost a full copy every thousand appends.
    void RebuildIndex()
    {
        if (!m_index || m_capacity < m_count) {
            uint64_t capacity = uint64_t(m_count) + 1000;
            uint64_t grown = uint64_t(m_count) + m_count / 2;
            if (grown > capacity)
                capacity = grown;
            if (capacity > UINT32_MAX)
                capacity = UINT32_MAX;
            Node** index = static_cast<Node**>(std::malloc(capacity * sizeof(Node*)));
            if (!index)
                throw std::bad_alloc();
            // Every entry but the newest node's is already right.
            if (m_index) {
                std::memcpy(index, m_index, (m_count - 1) * sizeof(Node*));
                std::free(m_index);
            }
            m_index = index;
            m_capacity = uint32_t(capacity);
        }
        m_index[m_count - 1] = m_tail;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    Node** m_index = nullptr;
};
