/*
 * Implements the process-wide client of the remote disk-assistant service over one IPv4 TCP socket
 * guarded by m_lock. InitNet holds the lock while it drops the old socket and lets Init try port +
 * 100 onward, keeping the first socket whose Hello gets a matching reply. Each request builds a
 * zeroed buffer with fields at fixed offsets. SendData stamps its header, sends it, reads the
 * reply header, bounds the length, reads the rest and checks the packet id. A failure stores its
 * reason in m_error, and one after sending closes the socket, so later requests fail at once until
 * InitNet reconnects.
 */
#include "BCNet.h"

#include "BCSmallFunction.h"

#include "platform/TextCodec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <atomic>

namespace {

// Atomic because SetReplyTimeout writes it without m_lock while a request on another thread may be
// reading it in SendAll or RecvAll.
std::atomic<int> g_replyTimeoutMs{BCOPClent::DefaultReplyTimeoutMs};

// Every request takes the next id; the first one sent carries 2.
uint32_t NextPacketId()
{
    static std::atomic<uint32_t> packetId{1};
    return ++packetId;
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void PutLE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

size_t Units(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n > 0)
            return true;
        // Zero means the deadline passed. A signal (EINTR) restarts the wait with the whole
        // timeout again, so an interrupted wait can last longer than timeoutMs.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

BCOPClent* BCOPClent::GetInstance()
{
    // Never replaced, only reconnected: BFile objects keep this pointer.
    static BCOPClent client;
    return &client;
}

void BCOPClent::SetReplyTimeout(int milliseconds)
{
    // A zero or negative value restores the default, so SetReplyTimeout(0) gives 10000 ms again.
    g_replyTimeoutMs = milliseconds > 0 ? milliseconds : DefaultReplyTimeoutMs;
}

bool BCOPClent::InitNet(const char16_t* host, short port)
{
    BCOPClent* client = GetInstance();
    // The lock spans both the teardown and the reconnect, so no request on another thread sees the
    // old socket closed before the new one is chosen. Hello inside Init takes m_lock again on this
    // thread, which relies on the lock being re-entrant.
    BCLockGuard guard(client->m_lock);
    client->UnInit();
    return client->Init(host, port);
}

BCOPClent::~BCOPClent()
{
    UnInit();
}

bool BCOPClent::IsConnected()
{
    BCLockGuard guard(m_lock);
    return m_socket >= 0;
}

std::string BCOPClent::LastError()
{
    BCLockGuard guard(m_lock);
    return m_error;
}

bool BCOPClent::Init(const char16_t* host, short port)
{
    // Cleared first so a reason left by an earlier request does not outlive this attempt; a
    // success leaves it empty because Hello's SendData clears it too.
    m_error.clear();
    in_addr address{};
    // A null host gives empty text; only text that inet_pton reads as an IPv4 address goes on.
    const std::string text = host ? platform::Utf16ToUtf8(host, Units(host)) : std::string();
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return Fail("not a dotted IPv4 address", false);
    // Going through uint16_t keeps the port unsigned. Port 8000 gives candidates 8100 to 8104,
    // while short -1 becomes 65535, and its 65635 fails the range check below, as does any port
    // above 65431.
    const int first = int(uint16_t(port)) + FirstPortOffset;
    if (first + PortCount - 1 > 0xFFFF)
        return Fail("port out of range", false);

    for (int candidate = first; candidate < first + PortCount; ++candidate) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Fail("cannot make a socket", false);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(uint16_t(candidate));
        target.sin_addr = address;
        const int flags = ::fcntl(fd, F_GETFL, 0);
        // Non-blocking mode lets connect return at once with EINPROGRESS, so WaitFor can bound the
        // attempt at ConnectTimeoutMs (100 ms); a failed fcntl counts as not connected.
        bool connected = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
        if (connected && ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            connected = errno == EINPROGRESS && WaitFor(fd, POLLOUT, ConnectTimeoutMs);
            int result = 0;
            socklen_t size = sizeof result;
            // Writable after poll only means the attempt finished; SO_ERROR holds its outcome, and
            // a nonzero value means the connection failed.
            if (connected && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0 || result != 0))
                connected = false;
        }
        // A port that does not take the connection in time ends the attempt;
        // only a service that does not answer Hello sends us to the next port.
        if (!connected || ::fcntl(fd, F_SETFL, flags) != 0) {
            ::close(fd);
            // Before Init returns, the flags read before the non-blocking switch are put back, so
            // later sends and receives block between their poll waits; failing to restore them
            // also ends the whole attempt.
            return Fail("the service did not accept the connection", false);
        }
        // Stored before Hello because SendData sends on m_socket.
        m_socket = fd;
        if (Hello())
            return true;
        // UnInit leaves m_socket at -1 for the next port, whether or not Hello's failure had
        // closed it already.
        UnInit();
    }
    // Replaces the reason stored by the last Hello's failure.
    return Fail("no port answered Hello", false);
}

void BCOPClent::UnInit()
{
    // A second call finds m_socket at -1 and does nothing; shutdown ends both directions before
    // the descriptor is released.
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_socket = -1;
    }
}

bool BCOPClent::Fail(const char* reason, bool disconnect)
{
    // Always false, so callers can return Fail(...) directly. Callers pass disconnect as true once
    // bytes have gone out and the stream may be out of step.
    m_error = reason;
    if (disconnect)
        UnInit();
    return false;
}

bool BCOPClent::SendAll(const uint8_t* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // Each chunk gets its own wait of up to the reply timeout, so a peer that keeps taking
        // bytes is not cut off by the total time.
        if (!WaitFor(m_socket, POLLOUT, g_replyTimeoutMs))
            return false;
        // MSG_NOSIGNAL turns a send to a closed peer into an error return (EPIPE) instead of a
        // SIGPIPE, which would end the process by default.
        const ssize_t n = ::send(m_socket, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
        // The rest of a message that went out only in part follows after a pause.
        if (sent < length)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool BCOPClent::RecvAll(uint8_t* data, size_t length)
{
    size_t got = 0;
    while (got < length) {
        if (!WaitFor(m_socket, POLLIN, g_replyTimeoutMs))
            return false;
        const ssize_t n = ::recv(m_socket, data + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed the connection, which ends the read as a failure like any
        // error.
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

bool BCOPClent::SendData(std::vector<uint8_t>& request, OPType op, uint32_t minReply, uint32_t maxReply,
                         std::vector<uint8_t>& reply)
{
    reply.clear();
    if (m_socket < 0)
        return Fail("not connected", false);
    const uint32_t id = NextPacketId();
    // request must hold at least HeaderSize bytes; its first 16 are overwritten with the header.
    PutLE32(request.data(), Magic);
    PutLE32(request.data() + 4, id);
    PutLE32(request.data() + 8, op);
    // The length field counts the whole request, header included: a BCRead request gives 28.
    PutLE32(request.data() + 12, uint32_t(request.size()));
    if (!SendAll(request.data(), request.size()))
        return Fail("sending the request failed", true);

    uint8_t header[HeaderSize];
    if (!RecvAll(header, HeaderSize))
        return Fail("no reply in time, or the connection closed", true);
    if (BGetLE32(header) != Magic)
        return Fail("the reply does not start with the magic", true);
    const uint32_t total = BGetLE32(header + 12);
    // Checked before anything is allocated for the reply.
    if (total < minReply || total > maxReply || total > MaxReply)
        return Fail("the reply's length does not fit its request", true);
    // The reply keeps its header so callers read fields at their offsets in the message, the same
    // way requests are laid out.
    reply.assign(header, header + HeaderSize);
    reply.resize(total);
    if (!RecvAll(reply.data() + HeaderSize, total - HeaderSize)) {
        reply.clear();
        return Fail("the reply ended early", true);
    }
    // A reply to some other request: the two sides no longer agree on what
    // comes next.
    if (BGetLE32(header + 4) != id) {
        reply.clear();
        return Fail("the reply answers another request", true);
    }
    m_error.clear();
    return true;
}

bool BCOPClent::HeaderOnly(OPType op)
{
    BCLockGuard guard(m_lock);
    // A bare header with zeroed fields; whatever the reply carries past its header is received and
    // dropped.
    std::vector<uint8_t> request(HeaderSize, 0);
    std::vector<uint8_t> reply;
    return SendData(request, op, HeaderSize, MaxMessage, reply);
}

bool BCOPClent::Hello()
{
    return HeaderOnly(OP_Hello);
}

bool BCOPClent::Bye()
{
    return HeaderOnly(OP_Bye);
}

bool BCOPClent::Stop()
{
    return HeaderOnly(OP_Stop);
}

// Text requests (open, removable query, display names): at `at` the size of
// the text in units with its NUL, the text, its NUL and four zero bytes.
bool BCOPClent::TextRequest(OPType op, const void* text, uint32_t units, uint32_t unitSize,
                            std::vector<uint8_t>& request)
{
    // Only OP_Open puts the count at 20, leaving bytes 16 to 19 zero. For the path "ab" with
    // one-byte units, total = 20 + 4 + 3 + 4 = 31: the count 3 goes at 20, the text at 24 and 25,
    // and bytes 26 to 30 stay zero.
    const uint32_t at = op == OP_Open ? 20 : 16;
    const uint64_t total = uint64_t(at) + 4 + (uint64_t(units) + 1) * unitSize + 4;
    if (total > MaxMessage)
        return Fail("the text makes the request too long", false);
    // assign fills the buffer with zeros, which supplies the NUL and the four trailing zero bytes;
    // only the text itself is copied.
    request.assign(size_t(total), 0);
    PutLE32(request.data() + at, units + 1);
    std::memcpy(request.data() + at + 4, text, size_t(units) * unitSize);
    return true;
}

bool BCOPClent::BCOpen(const char* path, int& handle)
{
    handle = -1;
    if (!path)
        return false;
    BCLockGuard guard(m_lock);
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    const size_t length = std::strlen(path);
    // The length check comes before the uint32_t cast, so an overlong path cannot wrap into a
    // small count. TextRequest then caps the total at 1024 bytes, so the path can have at most 995
    // bytes.
    if (length > MaxMessage || !TextRequest(OP_Open, path, uint32_t(length), 1, request))
        return Fail("the path makes the request too long", false);
    if (!SendData(request, OP_Open, 20, MaxMessage, reply))
        return false;
    // The service answers a failed open with -1 at offset 16; 0xFFFFFFFF there leaves handle at -1
    // and the result false.
    handle = int32_t(BGetLE32(reply.data() + 16));
    return handle != -1;
}

// The two reads: the reply's count at `dataAt` - 4, its bytes at `dataAt`.
int BCOPClent::ReadReply(std::vector<uint8_t>& request, OPType op, uint32_t dataAt, char* buffer, int length)
{
    std::vector<uint8_t> reply;
    // The reply may be as large as the data asked for plus its fixed fields, never less than 1024
    // and never more than MaxReply: reading 4096 bytes with BCRead allows 24 + 4096 = 4120, and
    // reading 100 bytes allows 1024.
    const uint64_t largest = std::max<uint64_t>(MaxMessage, dataAt + uint64_t(length));
    if (!SendData(request, op, dataAt, uint32_t(std::min<uint64_t>(largest, MaxReply)), reply))
        return 0;
    // dataAt is also minReply, so the count just before it is always inside the reply.
    const int32_t count = int32_t(BGetLE32(reply.data() + dataAt - 4));
    // A count of zero or below, or above what was asked, returns 0 but keeps the connection, since
    // the whole reply was read and the stream is still in step.
    if (count <= 0 || count > length)
        return 0;
    // The reply's length passed SendData, but the count can still claim more bytes than arrived;
    // that mismatch closes the connection.
    if (uint64_t(count) > reply.size() - dataAt) {
        Fail("the reply holds fewer bytes than it counts", true);
        return 0;
    }
    std::memcpy(buffer, reply.data() + dataAt, size_t(count));
    return count;
}

int BCOPClent::BCRead(int handle, char* buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    BCLockGuard guard(m_lock);
    // 28 bytes: the handle at 16, the wanted length at 20, and zeros at 24 to 27. The reply's
    // count sits at 20 and its bytes start at 24.
    std::vector<uint8_t> request(28, 0);
    PutLE32(request.data() + 16, uint32_t(handle));
    PutLE32(request.data() + 20, uint32_t(length));
    return ReadReply(request, OP_Read, 24, buffer, length);
}

int BCOPClent::BCReadEx(int handle, char* buffer, int length, int64_t offset)
{
    if (!buffer || length <= 0)
        return 0;
    BCLockGuard guard(m_lock);
    // 40 bytes: the handle at 16, zeros at 20 to 23, the 64-bit offset at 24, the wanted length at
    // 32 and zeros at 36 to 39. The reply's count sits at 32 and its bytes start at 36.
    std::vector<uint8_t> request(40, 0);
    PutLE32(request.data() + 16, uint32_t(handle));
    PutLE64(request.data() + 24, uint64_t(offset));
    PutLE32(request.data() + 32, uint32_t(length));
    return ReadReply(request, OP_ReadEx, 36, buffer, length);
}

bool BCOPClent::BCSeek(int handle, int64_t offset)
{
    BCLockGuard guard(m_lock);
    std::vector<uint8_t> request(32, 0);
    PutLE32(request.data() + 16, uint32_t(handle));
    // The handle goes at 16 and the 64-bit offset at 24; a header-only reply counts as success.
    PutLE64(request.data() + 24, uint64_t(offset));
    std::vector<uint8_t> reply;
    return SendData(request, OP_Seek, HeaderSize, MaxMessage, reply);
}

uint64_t BCOPClent::BCTell(int handle)
{
    // OP_Tell shares BCSize's request and reply layout, with the position coming back where a size
    // would.
    return BCSize(handle, OP_Tell);
}

bool BCOPClent::BCClose(int handle)
{
    BCLockGuard guard(m_lock);
    std::vector<uint8_t> request(20, 0);
    PutLE32(request.data() + 16, uint32_t(handle));
    std::vector<uint8_t> reply;
    return SendData(request, OP_Close, HeaderSize, MaxMessage, reply);
}

uint64_t BCOPClent::BCSize(int handle, OPType what)
{
    // Any other operation returns 0 without traffic.
    if (what != OP_Tell && what != OP_DeviceSize && what != OP_SectorSize && what != OP_VolumeSize)
        return 0;
    BCLockGuard guard(m_lock);
    std::vector<uint8_t> request(32, 0);
    PutLE32(request.data() + 16, uint32_t(handle));
    std::vector<uint8_t> reply;
    // A minimum of 32 bytes keeps the 64-bit answer at 24 to 31 inside the reply. A real value of
    // 0 and a failed request both return 0; LastError tells them apart.
    if (!SendData(request, what, 32, MaxMessage, reply))
        return 0;
    return BGetLE64(reply.data() + 24);
}

bool BCOPClent::BCGetVolumeShowName(char* name, int size)
{
    if (!name || size <= 0)
        return false;
    BCLockGuard guard(m_lock);
    // strnlen stops at size: when no NUL lies within the buffer, length equals size and the call
    // fails before any request is made.
    const size_t length = strnlen(name, size_t(size));
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    if (length >= size_t(size) || !TextRequest(OP_VolumeShowName, name, uint32_t(length), 1, request))
        return false;
    // Leaves room for a name as long as the buffer: with size 64 the reply may reach max(1024, 84)
    // = 1024 bytes.
    const uint64_t largest = std::max<uint64_t>(MaxMessage, 20 + uint64_t(size));
    if (!SendData(request, OP_VolumeShowName, 20, uint32_t(std::min<uint64_t>(largest, MaxReply)), reply))
        return false;
    const int32_t count = int32_t(BGetLE32(reply.data() + 16));
    // count must stay below size to leave room for the NUL: with size 64, a count of 63 fits and
    // name[63] becomes 0, while 64 is refused.
    if (count < 0 || count >= size)
        return false;
    if (uint64_t(count) > reply.size() - 20)
        return Fail("the reply holds fewer bytes than it counts", true);
    std::memcpy(name, reply.data() + 20, size_t(count));
    name[count] = 0;
    return true;
}

bool BCOPClent::BCGetVolumeShowName(char16_t* name, int size)
{
    if (!name || size <= 0)
        return false;
    BCLockGuard guard(m_lock);
    size_t length = 0;
    // The same bounded length scan as strnlen, for 16-bit units.
    while (length < size_t(size) && name[length])
        ++length;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    if (length >= size_t(size))
        return false;
    // The service takes UTF-16 little-endian.
    std::vector<uint8_t> text(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // Low byte first: u'A' (0x0041) becomes 41 00.
        text[2 * i] = uint8_t(name[i]);
        text[2 * i + 1] = uint8_t(name[i] >> 8);
    }
    if (!TextRequest(OP_VolumeShowNameW, text.data(), uint32_t(length), 2, request))
        return false;
    // Two bytes per unit, so a buffer of 600 units allows a reply of 20 + 1200 = 1220 bytes.
    const uint64_t largest = std::max<uint64_t>(MaxMessage, 20 + 2 * uint64_t(size));
    if (!SendData(request, OP_VolumeShowNameW, 20, uint32_t(std::min<uint64_t>(largest, MaxReply)), reply))
        return false;
    const int32_t count = int32_t(BGetLE32(reply.data() + 16));
    if (count < 0 || count >= size)
        return false;
    // The count is in units, so it needs twice as many bytes after offset 20.
    if (2 * uint64_t(count) > reply.size() - 20)
        return Fail("the reply holds fewer bytes than it counts", true);
    for (int32_t i = 0; i < count; ++i)
        name[i] = char16_t(BGetLE16(reply.data() + 20 + 2 * size_t(i)));
    name[count] = 0;
    return true;
}

bool BCOPClent::BCIsCDRom(const char* path)
{
    if (!path)
        return false;
    BCLockGuard guard(m_lock);
    const size_t length = std::strlen(path);
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    if (length > MaxMessage || !TextRequest(OP_IsCDRom, path, uint32_t(length), 1, request))
        return false;
    if (!SendData(request, OP_IsCDRom, 20, MaxMessage, reply))
        return false;
    // Any nonzero value in the 32-bit field at 16 means removable or optical; minReply 20
    // guarantees that field is present.
    return BGetLE32(reply.data() + 16) != 0;
}

bool LinkDiskAssistant(const char16_t* host, uint16_t port)
{
    // Set only after a successful InitNet, so a failed attempt can be tried again.
    static std::atomic<bool> linked{false};
    if (linked)
        return true;
    if (!BCOPClent::InitNet(host, short(port)))
        return false;
    // Bye's result does not change the return value: the link counts as made once InitNet
    // succeeded.
    BCOPClent::GetInstance()->Bye();
    linked = true;
    return true;
}
