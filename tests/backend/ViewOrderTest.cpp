#include "backend/ViewOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

using recovery::ViewOrder;

void expectSame(const ViewOrder& order, const std::vector<int>& expected)
{
    ASSERT_EQ(order.size(), int(expected.size()));
    ASSERT_EQ(order.ids(), expected);
    for (int row = 0; row < int(expected.size()); row += 1 + row / 97) {
        ASSERT_EQ(order.at(row), expected[size_t(row)]) << row;
        ASSERT_EQ(order.rowOf(expected[size_t(row)]), row) << row;
    }
}

// Inserts and removals of single ids and of long runs, at the ends, at block
// boundaries and anywhere, across many block splits and emptied blocks,
// against a plain vector.
TEST(ViewOrder, BehavesLikeAListThroughRandomEdits)
{
    std::mt19937 random(7);
    ViewOrder order;
    std::vector<int> expected;
    int nextId = -50; // ids need not be positive or dense
    for (int step = 0; step < 3000; ++step) {
        const int size = int(expected.size());
        const unsigned what = random() % 10;
        if (what < 6 || size < 10) {
            const int count = what == 0 ? 1 + int(random() % 3000) : 1 + int(random() % 40);
            const int places[] = {
                0, size, size / 2, int(random() % unsigned(size + 1)), std::min(size, 1024), std::min(size, 2048)};
            const int row = places[random() % 6];
            std::vector<int> ids;
            for (int i = 0; i < count; ++i)
                ids.push_back(nextId += 1 + int(random() % 3));
            order.insert(row, ids.data(), count);
            expected.insert(expected.begin() + row, ids.begin(), ids.end());
        } else {
            const int row = int(random() % unsigned(size));
            const int count = what == 9 ? 1 + int(random() % 4000) : 1 + int(random() % 30);
            order.remove(row, count);
            expected.erase(expected.begin() + row, expected.begin() + std::min(size, row + count));
        }
        if (step % 100 == 0)
            expectSame(order, expected);
        ASSERT_EQ(order.size(), int(expected.size()));
    }
    expectSame(order, expected);
    EXPECT_EQ(order.rowOf(nextId + 1), -1);
    EXPECT_FALSE(order.contains(nextId + 1));

    order.remove(0, order.size());
    expectSame(order, {});
    order.insert(0, expected.data(), 3);
    expectSame(order, {expected[0], expected[1], expected[2]});

    std::shuffle(expected.begin(), expected.end(), random);
    order.assign(expected);
    expectSame(order, expected);
    order.clear();
    expectSame(order, {});
}

// A search assigns a few ids after many: every id left out is forgotten,
// whatever its value, and the ids kept are found at their new rows.
TEST(ViewOrder, AssigningAgainForgetsTheIdsLeftOut)
{
    const std::vector<int> all = {0, 7, -3, std::numeric_limits<int>::max(), 4096, std::numeric_limits<int>::min(),
                                  (1 << 24) - 1, 1 << 24, 500000, 2};
    ViewOrder order;
    order.assign(all);
    expectSame(order, all);
    const std::vector<int> kept = {500000, -3, 2};
    order.assign(kept);
    expectSame(order, kept);
    for (const int id : all) {
        const bool listed = std::find(kept.cbegin(), kept.cend(), id) != kept.cend();
        EXPECT_EQ(order.contains(id), listed) << id;
        if (!listed) {
            EXPECT_EQ(order.rowOf(id), -1) << id;
        }
    }
    order.assign(all);
    expectSame(order, all);
}

} // namespace
