/*
 * Wraps a recursive mutex as the engine's lock, and builds its event from a mutex, a condition
 * variable and two flags, signalled and closed. Set, Rest and Close change the flags under the
 * mutex, and Wait sleeps until either flag is true. Set and Close notify only after the lock is
 * released.
 */
#include "BCSyncObj.h"

BCCriticalSection::BCCriticalSection(uint32_t) {}

BCCriticalSection::BCCriticalSection(const BCCriticalSection&) {}

void BCCriticalSection::Lock()
{
    m_mutex.lock();
}

bool BCCriticalSection::TryLock()
{
    return m_mutex.try_lock();
}

void BCCriticalSection::Unlock()
{
    m_mutex.unlock();
}

BCEvent::BCEvent(bool manualReset) : m_manualReset(manualReset) {}

BCEvent::BCEvent(const BCEvent& other) : m_manualReset(other.m_manualReset) {}

BCEvent::~BCEvent()
{
    Close();
}

bool BCEvent::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_signalled || m_closed; });
    if (m_closed)
        return false;
    // An auto-reset waiter clears the flag while still holding the lock, so any other waiter woken
    // by the same Set finds it false and sleeps again.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

void BCEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    if (m_manualReset)
        m_condition.notify_all();
    else
        m_condition.notify_one();
}

void BCEvent::Rest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

void BCEvent::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_condition.notify_all();
}
