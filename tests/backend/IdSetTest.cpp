#include "backend/IdSet.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

namespace {

using recovery::IdSet;

void expectSame(const IdSet& ids, const std::set<int>& expected)
{
    ASSERT_EQ(ids.size(), int(expected.size()));
    std::set<int> seen;
    ids.forEach([&](int id) { EXPECT_TRUE(seen.insert(id).second) << id; });
    ASSERT_EQ(seen, expected);
}

// Insertions and removals against std::set, with ids that follow each other,
// ids with a power-of-two stride (which a plain modulo would pile into one
// slot) and the extreme values, one of which is the table's empty marker.
TEST(IdSet, BehavesLikeASetThroughRandomEdits)
{
    std::mt19937 random(3);
    const int extremes[] = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, -1};
    for (const int stride : {1, 4096, 7}) {
        IdSet ids;
        std::set<int> expected;
        for (int step = 0; step < 60000; ++step) {
            const unsigned what = random() % 16;
            const int id = what == 0 ? extremes[random() % 4] : stride * int(random() % 20000);
            if (what % 3 == 2) {
                ASSERT_EQ(ids.remove(id), expected.erase(id) == 1) << id;
            } else {
                ASSERT_EQ(ids.insert(id), expected.insert(id).second) << id;
            }
            if (step % 5000 == 0)
                expectSame(ids, expected);
            // Growing ahead of need keeps every id where look-ups find it.
            if (step % 7000 == 3000) {
                ids.reserve(ids.size() + step / 2);
                ASSERT_GE(ids.capacity(), ids.size() + step / 2);
                expectSame(ids, expected);
            }
        }
        expectSame(ids, expected);
        for (int id = -3; id < 30000; ++id)
            ASSERT_EQ(ids.contains(stride * id), expected.count(stride * id) == 1) << id;
        for (const int id : extremes)
            ASSERT_EQ(ids.contains(id), expected.count(id) == 1) << id;
        for (const int id : std::set<int>(expected))
            ASSERT_TRUE(ids.remove(id));
        EXPECT_TRUE(ids.isEmpty());
        EXPECT_FALSE(ids.contains(0));
        EXPECT_FALSE(ids.remove(0));
    }
}

} // namespace
