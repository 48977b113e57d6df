/*
 * Tests the BFileInfor record and BCRunList node helpers: a fresh record's defaults, the attribute
 * predicates, and the cluster count summed over a chain of extent nodes. Records and nodes are
 * freed by their own helpers, so the leak-checking build sees everything that was allocated.
 */
#include "engine/BFileInfor.h"

#include <gtest/gtest.h>

namespace {

BCRunList* Extent(uint64_t start, uint64_t count)
{
    // The caller owns the returned node and must free it, either directly or through the record
    // that holds it.
    BCRunList* node = BCRunList::MakeRunList(BRLT_Extent, 16);
    node->SetExtent(start, count);
    return node;
}

TEST(BFileInfor, FreshRecordHasNoParentAndNoData)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    // A fresh record's parentId is all one bits, not zero.
    EXPECT_EQ(r->parentId, ~uint64_t(0));
    EXPECT_EQ(r->size, 0u);
    EXPECT_EQ(r->attributes, 0u);
    EXPECT_EQ(r->runList, nullptr);
    EXPECT_EQ(r->parent, nullptr);
    EXPECT_EQ(r->child, nullptr);
    EXPECT_EQ(r->brother, nullptr);
    EXPECT_TRUE(r->name.IsEmpty());
    BFileInfor::FreeFileInfor(r);
    // FreeFileInfor accepts null.
    BFileInfor::FreeFileInfor(nullptr);
}

TEST(BFileInfor, AttributeKinds)
{
    struct Case {
        uint32_t attributes;
        bool file, directory, deleted, fragment;
    };
    const Case cases[] = {
        {0x30, true, false, true, false},  {0xA0, false, true, true, false},
        {0x40, false, false, false, true}, {0x01, true, false, false, false},
        {0x80, false, true, false, false}, {0x02, true, false, false, false},
    };
    BFileInfor r;
    for (const Case& c : cases) {
        r.attributes = c.attributes;
        EXPECT_EQ(BFileInfor::IsFile(&r), c.file) << c.attributes;
        EXPECT_EQ(BFileInfor::IsDirectory(&r), c.directory) << c.attributes;
        EXPECT_EQ(BFileInfor::IsDelete(&r), c.deleted) << c.attributes;
        EXPECT_EQ(BFileInfor::IsFragment(&r), c.fragment) << c.attributes;
    }
    // The predicates return false for a null record.
    EXPECT_FALSE(BFileInfor::IsFile(nullptr));
    EXPECT_FALSE(BFileInfor::IsDirectory(nullptr));
}

TEST(BCRunList, ClusterCountOfExtentChains)
{
    BCRunList* head = Extent(100, 8);
    head->next = Extent(0, 8);
    // A count of 2^40 checks that the sum is kept in 64 bits: 8 + 8 + 2^40.
    head->next->next = Extent(7, 1ULL << 40);
    EXPECT_EQ(head->GetNormalRunListClusterCount(), 16u + (1ULL << 40));
    EXPECT_EQ(head->next->StartCluster(), 0u);

    BCRunList* resident = BCRunList::MakeRunList(BRLT_Resident, 2 + 3);
    // A resident node counts no clusters.
    EXPECT_EQ(resident->GetNormalRunListClusterCount(), 0u);

    // A resident node where an extent should be is not read as one.
    head->next->next->next = BCRunList::MakeRunList(BRLT_Resident, 2);
    EXPECT_EQ(head->GetNormalRunListClusterCount(), 16u + (1ULL << 40));

    BCRunList* empty = BCRunList::MakeRunList(BRLT_Resident, 0);
    // A node made with size zero gets no data buffer.
    EXPECT_EQ(empty->data, nullptr);

    // A record frees its whole list (the sanitizer build checks for leaks).
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->runList = head;
    BFileInfor::FreeFileInfor(r);
    BCRunList::FreeAllNode(resident);
    // FreeNode frees a single node and, like FreeFileInfor, accepts null.
    BCRunList::FreeNode(empty);
    BCRunList::FreeNode(nullptr);
}

} // namespace
