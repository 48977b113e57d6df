#pragma once

// Puts a storage provider (usually a platform::DeviceMap) in place for the
// length of a scope and restores the previous one after it.

#include "platform/StorageProvider.h"

namespace testsupport {

class ScopedStorage {
public:
    explicit ScopedStorage(std::shared_ptr<platform::StorageProvider> provider)
        : m_previous(platform::setStorage(std::move(provider)))
    {
    }
    ~ScopedStorage() { platform::setStorage(std::move(m_previous)); }
    ScopedStorage(const ScopedStorage&) = delete;
    ScopedStorage& operator=(const ScopedStorage&) = delete;

private:
    std::shared_ptr<platform::StorageProvider> m_previous;
};

} // namespace testsupport
