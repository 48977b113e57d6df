#pragma once

// How long a carved file is: the size table of the built-in carvers
// (Data/DeepConfig.txt), and the lengths that files of many formats state in
// their own structures, so that a carved file ends where its format says
// rather than where the next file begins.

#include "engine/BCInterface.h"
#include "engine/BCString.h"

#include <cstdint>
#include <memory>

class BCMakeFeature;

class CDeepFileSize {
public:
    // The table, read from Data/DeepConfig.txt on first use.
    static CDeepFileSize* GetInstance();
    // The first row named `name`, ignoring case; outputs untouched without one.
    static bool GetFileTypeSize(BString name, uint32_t& min, uint32_t& max);
    static bool IsNeedScan(BString name);
    // Reads the file again. The application reads it once per process; tests
    // that change the table call this.
    static void Reload();

    static BCMakeFeature* m_FileTyeList;

private:
    CDeepFileSize();
    ~CDeepFileSize();
};

// Bytes of the scanned device for the size rules: taken from the scan's
// current buffer where it holds them, read from the device elsewhere.
class BCCarveSource {
public:
    static constexpr uint32_t WindowBytes = 256 * 1024;

    BCCarveSource(IBDevice* device, uint64_t deviceSize);

    // The buffer the carvers are looking at, whose first byte lies at `offset`.
    void SetBuffer(uint64_t offset, const uint8_t* data, uint32_t length);
    // `n` (at most WindowBytes) contiguous bytes at `offset`; null when they
    // pass the device's end or cannot be read. Valid until the next call.
    const uint8_t* Fetch(uint64_t offset, uint32_t n);
    uint64_t DeviceSize() const { return m_DeviceSize; }

private:
    IBDevice* m_Device;
    uint64_t m_DeviceSize;
    uint64_t m_BufferOffset = 0;
    const uint8_t* m_Buffer = nullptr;
    uint32_t m_BufferLength = 0;
    std::unique_ptr<uint8_t[]> m_Window;
    uint64_t m_WindowOffset = 0;
    uint32_t m_WindowLength = 0;
};

class BCFileSizeRule {
public:
    // Whether files named with this extension state their length.
    static bool HasRule(const BString& exName);
    // The length that the file beginning at `start` states, when its
    // structures hold together up to an end no more than `limit` bytes after
    // `start`; 0 when it does not say, is not well formed or is longer.
    static uint64_t StatedSize(const BString& exName, BCCarveSource& source, uint64_t start, uint64_t limit);
    // For types whose signature is a few bytes of a frame header: whether the
    // file at `start` begins with frames that hold together. True for others.
    static bool IsPlausibleHead(const BString& exName, BCCarveSource& source, uint64_t start, uint64_t limit);
};
