/*
 * Allocates and frees found-file records and their singly linked run lists. Each record owns its
 * list through runList and frees it on destruction. Each node owns a calloc'd payload read through
 * unaligned accessors.
 */
#include "BFileInfor.h"

#include <cstdlib>
#include <new>

BCRunList* BCRunList::MakeRunList(BRunListType type, uint16_t bytes)
{
    auto* node = new BCRunList;
    node->next = nullptr;
    node->type = type;
    node->data = nullptr;
    if (bytes) {
        // The payload is zeroed. If it fails, the node is deleted before bad_alloc is thrown, so
        // the caller never gets a node without its payload.
        node->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!node->data) {
            delete node;
            throw std::bad_alloc();
        }
    }
    return node;
}

void BCRunList::FreeAllNode(BCRunList* head)
{
    while (head) {
        // next is read before the node is freed, since it cannot be read afterwards.
        BCRunList* next = head->next;
        FreeNode(head);
        head = next;
    }
}

void BCRunList::FreeNode(BCRunList* node)
{
    if (!node)
        return;
    std::free(node->data);
    delete node;
}

uint64_t BCRunList::GetNormalRunListClusterCount()
{
    if (type != BRLT_Extent)
        return 0;
    // Trace: extents of 3 and 5 clusters give 8.
    uint64_t total = 0;
    // A malformed list may hold a shorter payload further on: only extents
    // are read as extents.
    for (BCRunList* node = this; node; node = node->next)
        if (node->type == BRLT_Extent && node->data)
            total += node->ClusterCount();
    return total;
}

void BCRunList::SetExtent(uint64_t start, uint64_t count)
{
    // The payload must hold at least 16 bytes, as made by MakeRunList(BRLT_Extent, 16).
    std::memcpy(data, &start, 8);
    std::memcpy(data + 8, &count, 8);
}

uint16_t BCRunList::ResidentLength() const
{
    uint16_t length;
    std::memcpy(&length, data, 2);
    return length;
}

// parentId starts as all ones rather than 0.
BFileInfor::BFileInfor()
    : owner(nullptr), size(0), id(0), parentId(~uint64_t(0)), attributes(0), time1(0), time2(0),
      runList(nullptr), uiNode(nullptr), uiState(BUTS_Unchecked), filtered(0), parent(nullptr),
      brother(nullptr), child(nullptr)
{
}

BFileInfor::~BFileInfor()
{
    BCRunList::FreeAllNode(runList);
}

BFileInfor* BFileInfor::MakeFileInfor()
{
    return new BFileInfor;
}

void BFileInfor::FreeFileInfor(BFileInfor* r)
{
    delete r;
}

bool BFileInfor::IsDirectory(BFileInfor* r)
{
    return r && (r->attributes & BFA_Directory);
}

bool BFileInfor::IsFile(BFileInfor* r)
{
    // Any bit in 0x1f counts, so a record with only BFA_Live set is a file.
    return r && (r->attributes & BFA_FileMask);
}

bool BFileInfor::IsDelete(BFileInfor* r)
{
    // Unlike IsDirectory and IsFile, r must be non-null here and in IsFragment.
    return r->attributes & BFA_Deleted;
}

bool BFileInfor::IsFragment(BFileInfor* r)
{
    return r->attributes & BFA_Fragment;
}
