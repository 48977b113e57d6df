#pragma once

// The client of a remote disk-assistant service, which lends the disks and
// volumes of another machine: a BFile made with the remote flag opens, reads,
// seeks and measures a device path through it. Nothing connects it on its own:
// until InitNet or LinkDiskAssistant succeeds every request fails at once.
//
// One IPv4 TCP connection per process. Every message starts with a 16-byte
// little-endian header (magic 0xF2183789, packet id, operation, total length
// with the header); a reply repeats its request's packet id. The service is
// another machine's program: every reply is checked against what its request
// can bring back before anything is allocated for it, every receive has a
// time limit, and a reply that is late or malformed closes the connection.

#include "BCSyncObj.h"

#include <cstdint>
#include <string>
#include <vector>

// Operation codes; 9 to 11 are also the size queries of BCSize.
typedef uint32_t OPType;
enum : OPType {
    OP_Open = 0,
    OP_Read = 1,
    OP_ReadEx = 2,
    OP_Seek = 3,
    OP_Tell = 4,
    OP_Close = 5,
    OP_DeviceSize = 9,
    OP_SectorSize = 10,
    OP_VolumeSize = 11,
    OP_VolumeShowName = 12,
    OP_IsCDRom = 13,
    OP_Hello = 14,
    OP_Bye = 15,
    OP_Stop = 16,
    OP_VolumeShowNameW = 17,
};

class BCOPClent {
public:
    static constexpr uint32_t Magic = 0xF2183789u;
    static constexpr uint32_t HeaderSize = 16;
    // The largest request, and the room a reply of fixed fields may take.
    static constexpr uint32_t MaxMessage = 1024;
    // No reply may be larger, whatever its request asked for.
    static constexpr uint32_t MaxReply = 0x1F400000;
    // Ports tried after the one given: port + 100 to port + 104.
    static constexpr int FirstPortOffset = 100;
    static constexpr int PortCount = 5;
    static constexpr int ConnectTimeoutMs = 100;
    static constexpr int DefaultReplyTimeoutMs = 10000;

    // The process-wide client; not connected until InitNet succeeds.
    static BCOPClent* GetInstance();
    // Drops the current connection and connects to `host` (dotted IPv4) on the
    // first of port + 100 .. port + 104 that answers Hello; false when none
    // does. The client object stays the same, so files holding it stay valid.
    static bool InitNet(const char16_t* host, short port);
    // The longest wait for the service to accept or to deliver bytes, for every
    // send and receive. Tests shorten it.
    static void SetReplyTimeout(int milliseconds);

    bool IsConnected();
    // Why the last request failed; empty after a success.
    std::string LastError();

    // Header-only requests; true when the reply carries the request's id.
    bool Hello();
    bool Bye();
    bool Stop();

    // True when the service opened `path` (UTF-8); `handle` is then its handle.
    bool BCOpen(const char* path, int& handle);
    // Bytes copied into `buffer`.
    int BCRead(int handle, char* buffer, int length);
    int BCReadEx(int handle, char* buffer, int length, int64_t offset);
    bool BCSeek(int handle, int64_t offset);
    // The position; 0 on failure.
    uint64_t BCTell(int handle);
    bool BCClose(int handle);
    // The size `what` asks for (OP_DeviceSize, OP_SectorSize, OP_VolumeSize);
    // 0 on failure.
    uint64_t BCSize(int handle, OPType what);
    // Replaces the text in `name` (a buffer of `size` units, NUL-terminated)
    // by the service's display name for it; false when the answer does not
    // fit. The narrow form carries UTF-8.
    bool BCGetVolumeShowName(char* name, int size);
    bool BCGetVolumeShowName(char16_t* name, int size);
    // True when `path` (UTF-8) is on a removable or optical drive.
    bool BCIsCDRom(const char* path);

    ~BCOPClent();
    BCOPClent(const BCOPClent&) = delete;
    BCOPClent& operator=(const BCOPClent&) = delete;

private:
    BCOPClent() = default;

    bool Init(const char16_t* host, short port);
    void UnInit();
    // Sends `request` (its header is filled in here) and receives the reply
    // into `reply`, which holds at least `minReply` and at most `maxReply`
    // bytes and carries the request's packet id. Any failure after the first
    // byte was sent closes the connection.
    bool SendData(std::vector<uint8_t>& request, OPType op, uint32_t minReply, uint32_t maxReply,
                  std::vector<uint8_t>& reply);
    bool SendAll(const uint8_t* data, size_t length);
    bool RecvAll(uint8_t* data, size_t length);
    bool Fail(const char* reason, bool disconnect);
    bool HeaderOnly(OPType op);
    int ReadReply(std::vector<uint8_t>& request, OPType op, uint32_t dataAt, char* buffer, int length);
    bool TextRequest(OPType op, const void* text, uint32_t units, uint32_t unitSize, std::vector<uint8_t>& request);

    int m_socket = -1;
    BCCriticalSection m_lock;
    std::string m_error;
};

// Connects the process-wide client to `host`:`port` once and says Bye; true
// at once, without traffic, after an earlier success.
bool LinkDiskAssistant(const char16_t* host, uint16_t port);
