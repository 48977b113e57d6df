#pragma once

// The engine's lock and event.

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A recursive lock. Copies get a lock of their own, so that an object holding
// one can be copied while another thread holds the original.
class BCCriticalSection {
public:
    explicit BCCriticalSection(uint32_t spinCount = 0);
    BCCriticalSection(const BCCriticalSection&);
    BCCriticalSection& operator=(const BCCriticalSection&) { return *this; }

    // Throws std::system_error when the lock cannot be taken.
    void Lock();
    bool TryLock();
    void Unlock();

private:
    std::recursive_mutex m_mutex;
};

// Holds a BCCriticalSection for the length of a scope.
class BCLockGuard {
public:
    explicit BCLockGuard(BCCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~BCLockGuard() { m_lock.Unlock(); }
    BCLockGuard(const BCLockGuard&) = delete;
    BCLockGuard& operator=(const BCLockGuard&) = delete;

private:
    BCCriticalSection& m_lock;
};

// An event that is set and waited for; a manual-reset event stays set until
// Rest(), an automatic one lets one waiter through and clears itself.
class BCEvent {
public:
    explicit BCEvent(bool manualReset);
    BCEvent(const BCEvent& other);
    BCEvent& operator=(const BCEvent&) { return *this; }
    ~BCEvent();

    // False when the event was closed.
    bool Wait();
    void Set();
    void Rest();
    // Wakes every waiter; later waits return false at once.
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_manualReset;
    bool m_signalled = false;
    bool m_closed = false;
};
