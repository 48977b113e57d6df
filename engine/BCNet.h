#pragma once

// The client of the remote disk-assistant service, as far as BFile uses it.
// Until the client is written it is never connected: every call fails.

#include <cstdint>

// Operation codes of the size queries.
typedef uint32_t OPType;
enum : OPType {
    OP_DeviceSize = 9,
    OP_SectorSize = 10,
    OP_VolumeSize = 11,
};

class BCOPClent {
public:
    // The process-wide client, made on first use.
    static BCOPClent* GetInstance();
    // Replaces the process-wide client by one connected to `host`:`port`;
    // false when it cannot connect.
    static bool InitNet(const char16_t* host, short port);

    // True when the service opened `path` (UTF-8); `handle` is then its handle.
    bool BCOpen(const char* path, int& handle);
    // Bytes copied into `buffer`.
    int BCRead(int handle, char* buffer, int length);
    int BCReadEx(int handle, char* buffer, int length, int64_t offset);
    bool BCSeek(int handle, int64_t offset);
    // The position; 0 on failure.
    uint64_t BCTell(int handle);
    bool BCClose(int handle);
    // The size `what` asks for; 0 on failure.
    uint64_t BCSize(int handle, OPType what);
    // Replaces the UTF-16 text in `name` (a buffer of `size` units) by the
    // service's display name for it.
    bool BCGetVolumeShowName(char16_t* name, int size);
    // True when `path` (UTF-8) is on a removable or optical drive.
    bool BCIsCDRom(const char* path);

private:
    BCOPClent() = default;
};

// True when a disk-assistant service answers at `host`:`port`.
bool LinkDiskAssistant(const char16_t* host, uint16_t port);
