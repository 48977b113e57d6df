#pragma once

// Found-file records as the scanners make them, and a look at the tree a file
// manager built from them.

#include "engine/BCTime.h"
#include "engine/BFileInfor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A record a test owns until the end of its scope.
struct RecordFree {
    void operator()(BFileInfor* r) const { BFileInfor::FreeFileInfor(r); }
};
using OwnedRecord = std::unique_ptr<BFileInfor, RecordFree>;

// The local midnight of a date, as FAT and exFAT times are kept.
inline uint64_t localMidnight(int year, int month, int day)
{
    uint64_t t = 0;
    BCTime::MakeCTime(uint32_t(year), uint32_t(month), uint32_t(day), t);
    return t;
}

inline BCRunList* Extent(uint64_t start, uint64_t count)
{
    BCRunList* node = BCRunList::MakeRunList(BRLT_Extent, 16);
    node->SetExtent(start, count);
    return node;
}

// A run list of {start, count} extents in file order.
inline BCRunList* Extents(std::initializer_list<std::pair<uint64_t, uint64_t>> runs)
{
    BCRunList* head = nullptr;
    BCRunList** tail = &head;
    for (auto [start, count] : runs) {
        *tail = Extent(start, count);
        tail = &(*tail)->next;
    }
    return head;
}

inline BCRunList* Resident(const std::string& bytes)
{
    BCRunList* node = BCRunList::MakeRunList(BRLT_Resident, uint16_t(bytes.size() + 2));
    const uint16_t length = uint16_t(bytes.size());
    std::memcpy(node->data, &length, 2);
    std::memcpy(node->data + 2, bytes.data(), bytes.size());
    return node;
}

inline BFileInfor* FolderRecord(uint64_t id, uint64_t parentId, const char16_t* name, uint32_t attributes = BFA_Directory)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->id = id;
    r->parentId = parentId;
    r->name = BString(name);
    r->attributes = attributes;
    return r;
}

// A file of `size` bytes in one extent at `start`.
inline BFileInfor* FileRecord(uint64_t id, uint64_t parentId, const char16_t* name, uint64_t size = 100,
                              uint64_t start = 100, uint32_t attributes = BFA_File)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->id = id;
    r->parentId = parentId;
    r->name = BString(name);
    r->attributes = attributes;
    r->size = size;
    r->runList = Extent(start, (size + 4095) / 4096);
    return r;
}

inline std::u16string Name(const BFileInfor* r)
{
    return std::u16string(r->name.Buffer(), r->name.Length());
}

// The names of a folder's children in link order.
inline std::vector<std::u16string> ChildNames(const BFileInfor* folder)
{
    std::vector<std::u16string> names;
    for (BFileInfor* c = folder->child; c; c = c->brother)
        names.push_back(Name(c));
    return names;
}

inline BFileInfor* ChildNamed(const BFileInfor* folder, const std::u16string& name)
{
    for (BFileInfor* c = folder->child; c; c = c->brother)
        if (Name(c) == name)
            return c;
    return nullptr;
}

} // namespace testsupport
