/*
 * Tests that BCCriticalSection is a recursive lock whose copies are independent locks, and that
 * BCEvent works in automatic and manual reset modes, including Close waking a blocked waiter.
 * Another thread probes ownership, since a recursive lock always lets its own holder back in.
 */
#include "engine/BCSyncObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool TryLockElsewhere(BCCriticalSection& lock)
{
    bool taken = false;
    // TryLock runs on a new thread and unlocks at once if it gets the lock, so the lock's state is
    // unchanged afterwards. The join makes `taken` ready before it is returned.
    std::thread([&] {
        taken = lock.TryLock();
        if (taken)
            lock.Unlock();
    }).join();
    return taken;
}

TEST(BCCriticalSection, IsRecursiveAndCopiesAreFreshLocks)
{
    BCCriticalSection lock(4000);
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(TryLockElsewhere(lock));
    BCCriticalSection copy(lock);
    EXPECT_TRUE(TryLockElsewhere(copy));
    lock.Unlock();
    // The lock was taken twice, so one Unlock still leaves it held.
    EXPECT_FALSE(TryLockElsewhere(lock));
    lock.Unlock();
    EXPECT_TRUE(TryLockElsewhere(lock));
}

TEST(BCEvent, AutomaticResetLetsOneWaiterThrough)
{
    BCEvent event(false);
    event.Set();
    EXPECT_TRUE(event.Wait());
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_TRUE(event.Wait());
        woke = true;
    });
    // The sleep gives the waiter time to block. The earlier Set must already have been used up by
    // the first Wait.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(BCEvent, ManualResetStaysSetAndCloseReleasesWaiters)
{
    BCEvent event(true);
    event.Set();
    EXPECT_TRUE(event.Wait());
    EXPECT_TRUE(event.Wait());
    event.Rest();
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event.Wait() ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result, -1);
    // Close wakes the blocked waiter with false, and after Close even Set no longer makes Wait
    // succeed.
    event.Close();
    waiter.join();
    EXPECT_EQ(result, 0);
    event.Set();
    EXPECT_FALSE(event.Wait());
}

} // namespace
