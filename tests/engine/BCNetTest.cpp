/*
 * Drives the process-wide disk-assistant client against a loopback TCP service that runs on its
 * own thread. The tests check the bytes the client sends and how it handles good, oversized,
 * mismatched, truncated and missing replies. FakeAssistant accepts one connection at a time, reads
 * each request by its 16-byte header, records it under a mutex and sends back whatever the test's
 * handler builds, usually with Reply and Fields. Honest stands for a working service, and the
 * other tests swap in handlers that break one rule each. Each test starts its service before
 * InitNet. The fixture shortens the reply timeout and disconnects the shared client afterwards so
 * no test leaks a connection into the next.
 */
#include "engine/BCNet.h"
#include "engine/BCSmallFunction.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One request as the fake service parsed it, with id and op copied from header offsets 4 and 8.
struct Request {
    uint32_t id = 0;
    uint32_t op = 0;
    std::vector<uint8_t> bytes; // the whole message, header included
};

// Writes v little-endian at byte offset at, growing out first when it is too short so a field can
// sit past the current end; for example v = 0x01020304 at 0 gives bytes 04 03 02 01.
void PutLE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    if (out.size() < at + 4)
        out.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

// Low 32 bits at at, high 32 bits at at + 4, the layout of the 64-bit reply fields.
void PutLE64(std::vector<uint8_t>& out, size_t at, uint64_t v)
{
    PutLE32(out, at, uint32_t(v));
    PutLE32(out, at + 4, uint32_t(v >> 32));
}

// A reply of `total` bytes to `request` with `fields` from offset 16 on.
std::vector<uint8_t> Reply(const Request& request, std::vector<uint8_t> fields = {}, int64_t total = -1,
                           int64_t id = -1)
{
    // The fields go after the 16-byte header, which the next four writes fill with magic, packet
    // id, op and total length.
    std::vector<uint8_t> out(16 + fields.size());
    std::copy(fields.begin(), fields.end(), out.begin() + 16);
    PutLE32(out, 0, BCOPClent::Magic);
    PutLE32(out, 4, id < 0 ? request.id : uint32_t(id));
    PutLE32(out, 8, request.op);
    // A negative total means the real size, e.g. 16 + 4 = 20 for one 32-bit field; tests pass
    // another total to claim more or less than is actually sent.
    PutLE32(out, 12, total < 0 ? uint32_t(out.size()) : uint32_t(total));
    return out;
}

// Builds the field bytes of a message whose whole size is size, taking each value at its absolute
// message offset: Fields(20, {{16, 7}}) gives four bytes holding 7, which Reply places at offset
// 16.
std::vector<uint8_t> Fields(size_t size, std::initializer_list<std::pair<size_t, uint32_t>> values)
{
    std::vector<uint8_t> out(size - 16);
    for (const auto& [at, v] : values)
        PutLE32(out, at - 16, v);
    return out;
}

// A disk-assistant service on 127.0.0.1: answers every request with what the
// handler returns (nothing: stays silent) and keeps the requests it saw.
class FakeAssistant {
public:
    using Handler = std::function<std::vector<uint8_t>(const Request&)>;

    // Binds port 0 on loopback so the kernel picks a free port, then reads it back; if bind,
    // listen or getsockname fails it returns with port 0 and no serving thread.
    explicit FakeAssistant(Handler handler) : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Serve keeps running until the destructor sets m_stop.
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeAssistant()
    {
        // Wait rechecks m_stop between 20 ms polls, so setting it ends Serve and lets the join
        // finish even while a connection is open.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    uint16_t port() const { return m_port; }
    // The base port to give the client so that it tries this service first.
    short base(int offset = BCOPClent::FirstPortOffset) const { return short(m_port - offset); }
    // Returns a copy taken under the lock, because Serve appends from its own thread.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    int connections() const { return m_connections; }

private:
    // Blocks until fd is readable, polling in 20 ms slices so a stop is noticed; false means the
    // service is stopping, not that the socket failed.
    bool Wait(int fd)
    {
        pollfd entry{fd, POLLIN, 0};
        while (!m_stop) {
            if (::poll(&entry, 1, 20) > 0)
                return true;
        }
        return false;
    }
    // Loops because recv may return fewer bytes than asked; a closed peer (0) or an error ends the
    // read, and the caller then drops the connection.
    bool ReadAll(int fd, uint8_t* data, size_t length)
    {
        for (size_t got = 0; got < length;) {
            if (!Wait(fd))
                return false;
            const ssize_t n = ::recv(fd, data + got, length - got, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }
    // Serves connections one after another: a second client is only accepted once the current
    // connection is closed.
    void Serve()
    {
        while (Wait(m_listener)) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            // Counted at accept, before any byte is read, so tests can tell a refused connect from
            // a connection that got no answer.
            ++m_connections;
            for (;;) {
                Request request;
                request.bytes.resize(16);
                if (!ReadAll(fd, request.bytes.data(), 16))
                    break;
                const uint32_t total = BGetLE32(request.bytes.data() + 12);
                // The total comes from the header; below 16 or above 4096 the connection is
                // dropped instead of sizing a buffer to the claim.
                if (total < 16 || total > 4096)
                    break;
                request.bytes.resize(total);
                if (!ReadAll(fd, request.bytes.data() + 16, total - 16))
                    break;
                request.id = BGetLE32(request.bytes.data() + 4);
                request.op = BGetLE32(request.bytes.data() + 8);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Recorded before the handler runs, so a request counts as seen even when no
                    // reply follows.
                    m_requests.push_back(request);
                }
                const std::vector<uint8_t> reply = m_handler(request);
                // An empty reply sends nothing, which leaves the client to time out; MSG_NOSIGNAL
                // keeps a client that already closed from raising SIGPIPE in the test process.
                if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    break;
            }
            ::close(fd);
        }
    }

    Handler m_handler;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    // Atomic because Serve increments it while the test thread reads it.
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// Answers as a well-behaved service over a 4 KiB device whose byte i is i & 0xFF.
std::vector<uint8_t> Honest(const Request& r)
{
    const uint8_t* m = r.bytes.data();
    switch (r.op) {
    case OP_Open:
        return Reply(r, Fields(20, {{16, 7}}));
    case OP_Read:
    case OP_ReadEx: {
        const bool ex = r.op == OP_ReadEx;
        // Read carries its length at offset 20; ReadEx carries a 64-bit offset at 24 and its
        // length at 32, and the reply echoes the length at the same offset before the data.
        const uint32_t length = BGetLE32(m + (ex ? 32 : 20));
        const uint64_t offset = ex ? BGetLE64(m + 24) : 0;
        std::vector<uint8_t> fields = Fields(ex ? 36 : 24, {{ex ? 32u : 20u, length}});
        // Data byte i is offset + i cut to 8 bits: offset 0x1F0 with length 16 gives 0xF0 through
        // 0xFF.
        for (uint32_t i = 0; i < length; ++i)
            fields.push_back(uint8_t(offset + i));
        return Reply(r, fields);
    }
    case OP_Tell:
    case OP_DeviceSize:
    case OP_SectorSize:
    case OP_VolumeSize: {
        std::vector<uint8_t> fields(16);
        // The 64-bit answer lands at message offset 24 (8 into the fields): Tell and SectorSize
        // answer 512, DeviceSize and VolumeSize 4096.
        PutLE64(fields, 8, r.op == OP_Tell ? 512 : r.op == OP_SectorSize ? 512 : 4096);
        return Reply(r, fields);
    }
    case OP_IsCDRom:
        return Reply(r, Fields(20, {{16, 1}}));
    case OP_VolumeShowName: {
        // The name's length in characters goes at 16, followed by the characters with no
        // terminator.
        std::vector<uint8_t> fields = Fields(20, {{16, 4}});
        for (char c : std::string("Data"))
            fields.push_back(uint8_t(c));
        return Reply(r, fields);
    }
    case OP_VolumeShowNameW: {
        // Two UTF-16 units, each written low byte first.
        std::vector<uint8_t> fields = Fields(20, {{16, 2}});
        for (char16_t c : std::u16string(u"数据")) {
            fields.push_back(uint8_t(c));
            fields.push_back(uint8_t(c >> 8));
        }
        return Reply(r, fields);
    }
    default:
        // Any other op, such as Hello, Seek, Close or Bye, gets a bare 16-byte header.
        return Reply(r);
    }
}

class BCNetTest : public ::testing::Test {
protected:
    // A 300 ms timeout keeps the silent and truncated-reply cases short.
    void SetUp() override { BCOPClent::SetReplyTimeout(300); }
    void TearDown() override
    {
        // Leaves the process-wide client disconnected for the next test.
        BCOPClent::InitNet(u"not an address", 0);
        BCOPClent::SetReplyTimeout(BCOPClent::DefaultReplyTimeoutMs);
    }
    // The client is one process-wide instance, which is why TearDown has to reset it.
    BCOPClent* client() { return BCOPClent::GetInstance(); }
};

TEST_F(BCNetTest, UntilConnectedEveryRequestFailsWithoutTraffic)
{
    // An address that does not parse leaves the client unconnected, so every call below fails
    // without traffic and records an error, and BCOpen still sets handle to -1.
    BCOPClent::InitNet(u"not an address", 0);
    int handle = 0;
    char buffer[8];
    EXPECT_FALSE(client()->IsConnected());
    EXPECT_FALSE(client()->Hello());
    EXPECT_FALSE(client()->BCOpen("\\\\.\\PhysicalDrive0", handle));
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(client()->BCRead(1, buffer, 8), 0);
    EXPECT_EQ(client()->BCSize(1, OP_DeviceSize), 0u);
    EXPECT_FALSE(client()->LastError().empty());
}

TEST_F(BCNetTest, SpeaksTheWireFormatOfEveryOperation)
{
    FakeAssistant service(Honest);
    ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", service.base()));
    BCOPClent* c = client();
    int handle = -1;
    ASSERT_TRUE(c->BCOpen("\\\\.\\C:", handle));
    EXPECT_EQ(handle, 7);
    char data[16] = {};
    // Honest's plain Read starts at offset 0, so byte 3 of the data is 3.
    EXPECT_EQ(c->BCRead(handle, data, 4), 4);
    EXPECT_EQ(uint8_t(data[3]), 3);
    EXPECT_EQ(c->BCReadEx(handle, data, 16, 0x1F0), 16);
    EXPECT_EQ(uint8_t(data[0]), 0xF0);
    EXPECT_EQ(uint8_t(data[15]), 0xFF);
    EXPECT_TRUE(c->BCSeek(handle, 512));
    EXPECT_EQ(c->BCTell(handle), 512u);
    EXPECT_EQ(c->BCSize(handle, OP_DeviceSize), 4096u);
    EXPECT_EQ(c->BCSize(handle, OP_SectorSize), 512u);
    EXPECT_TRUE(c->BCIsCDRom("E:\\"));
    char narrow[8] = "C:";
    // The buffer goes in holding the volume name and comes back holding the show name.
    EXPECT_TRUE(c->BCGetVolumeShowName(narrow, 8));
    EXPECT_STREQ(narrow, "Data");
    char16_t wide[8] = u"C:";
    EXPECT_TRUE(c->BCGetVolumeShowName(wide, 8));
    EXPECT_EQ(std::u16string(wide), u"数据");
    EXPECT_TRUE(c->BCClose(handle));
    EXPECT_TRUE(c->Bye());

    const std::vector<Request> seen = service.requests();
    // InitNet's Hello, the eleven calls above and Bye make 13 requests.
    ASSERT_EQ(seen.size(), 13u);
    struct Expected {
        uint32_t op;
        size_t total;
    };
    // Sizes include the header: Open is 24 + the 6-character path + NUL + 4 zero bytes = 35, Seek,
    // Tell and the size queries are 32, Close is 20, and Hello and Bye are the bare header.
    const Expected expected[] = {{OP_Hello, 16},
                                 {OP_Open, 6 + 29},
                                 {OP_Read, 28},
                                 {OP_ReadEx, 40},
                                 {OP_Seek, 32},
                                 {OP_Tell, 32},
                                 {OP_DeviceSize, 32},
                                 {OP_SectorSize, 32},
                                 {OP_IsCDRom, 3 + 25},
                                 {OP_VolumeShowName, 2 + 25},
                                 {OP_VolumeShowNameW, 2 * 2 + 26},
                                 {OP_Close, 20},
                                 {OP_Bye, 16}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].op, expected[i].op);
        EXPECT_EQ(seen[i].bytes.size(), expected[i].total);
        EXPECT_EQ(BGetLE32(seen[i].bytes.data()), BCOPClent::Magic);
        // Packet ids rise by one per request across the whole session, starting from Hello's.
        if (i > 0) {
            EXPECT_EQ(seen[i].id, seen[i - 1].id + 1);
        }
    }
    // Open: path size with its NUL at 20, the path at 24, then NUL and four zero bytes.
    const std::vector<uint8_t>& open = seen[1].bytes;
    EXPECT_EQ(BGetLE32(open.data() + 16), 0u);
    EXPECT_EQ(BGetLE32(open.data() + 20), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.data() + 24)), "\\\\.\\C:");
    // Positioned read: handle at 16, offset at 24, length at 32.
    const std::vector<uint8_t>& readEx = seen[3].bytes;
    EXPECT_EQ(BGetLE32(readEx.data() + 16), 7u);
    EXPECT_EQ(BGetLE64(readEx.data() + 24), 0x1F0u);
    EXPECT_EQ(BGetLE32(readEx.data() + 32), 16u);
    // UTF-16 name: its size in characters with the NUL, then the units.
    const std::vector<uint8_t>& wideName = seen[10].bytes;
    // 3 counts the two characters of "C:" plus the NUL.
    EXPECT_EQ(BGetLE32(wideName.data() + 16), 3u);
    EXPECT_EQ(BGetLE16(wideName.data() + 20), u'C');
}

TEST_F(BCNetTest, OpenHoldsRequestsToAThousandAndTwentyFourBytes)
{
    FakeAssistant service(Honest);
    ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", service.base()));
    int handle = -1;
    // 996 characters would make 24 + 996 + 1 + 4 = 1025 bytes, one over the limit, so the client
    // refuses without sending and stays connected; 995 characters give exactly 1024.
    EXPECT_FALSE(client()->BCOpen(std::string(996, 'a').c_str(), handle));
    EXPECT_EQ(service.requests().size(), 1u); // only Hello
    EXPECT_TRUE(client()->IsConnected());
    EXPECT_TRUE(client()->BCOpen(std::string(995, 'a').c_str(), handle));
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1].bytes.size(), 1024u);
}

TEST_F(BCNetTest, AFailedConnectEndsTheAttemptAndOnlyAFailedHelloTriesTheNextPort)
{
    {
        // Nothing listens on port + 100 and port + 101.
        FakeAssistant service(Honest);
        // Zero connections shows that the first refused connect ended InitNet before it reached
        // the listening port.
        EXPECT_FALSE(BCOPClent::InitNet(u"127.0.0.1", service.base(102)));
        EXPECT_EQ(service.connections(), 0);
        EXPECT_FALSE(client()->IsConnected());
    }
    {
        // Accepts but never answers Hello: the client moves on, and then
        // finds no port that takes the connection.
        FakeAssistant silent([](const Request&) { return std::vector<uint8_t>(); });
        EXPECT_FALSE(BCOPClent::InitNet(u"127.0.0.1", silent.base()));
        // Hello times out on the single accepted connection, and the ports tried afterward refuse,
        // so the service sees exactly one connection.
        EXPECT_EQ(silent.connections(), 1);
        EXPECT_FALSE(client()->IsConnected());
    }
}

TEST_F(BCNetTest, ACountBeyondTheRequestCopiesNothingAndKeepsTheConnection)
{
    // The Read reply claims 8 bytes for a 4-byte request and the ReadEx reply claims 0xFFFFFFFF;
    // the replies are otherwise well formed, so only the call fails.
    FakeAssistant service([](const Request& r) {
        if (r.op == OP_Read)
            return Reply(r, Fields(24 + 8, {{20, 8}}));
        if (r.op == OP_ReadEx)
            return Reply(r, Fields(36, {{32, uint32_t(-1)}}));
        return Honest(r);
    });
    ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", service.base()));
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(client()->BCRead(1, buffer, 4), 0);
    EXPECT_EQ(client()->BCReadEx(1, buffer, 4, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(client()->IsConnected());
    // The next request is still answered on the same connection.
    EXPECT_TRUE(client()->BCSeek(1, 0));
}

// Each reply breaks the protocol in one way: the request fails, the connection
// is closed, and nothing of the reply's claimed size is allocated.
TEST_F(BCNetTest, AMalformedOrLateReplyClosesTheConnection)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(const Request&)> reply;
    };
    // 1025 is one past the 1024-byte limit; "ends early" claims 40 bytes but sends 24, leaving the
    // client to wait out the timeout.
    const Case cases[] = {
        {"another packet id", [](const Request& r) { return Reply(r, {}, -1, r.id + 7); }},
        {"wrong magic",
         [](const Request& r) {
             std::vector<uint8_t> out = Reply(r);
             out[0] ^= 1;
             return out;
         }},
        {"length beyond any reply", [](const Request& r) { return Reply(r, {}, 0xFFFFFFF0); }},
        {"length beyond its request", [](const Request& r) { return Reply(r, {}, 1025); }},
        {"length below the header", [](const Request& r) { return Reply(r, {}, 8); }},
        {"length below its fields", [](const Request& r) { return Reply(r, {}, 16); }},
        {"ends early", [](const Request& r) { return Reply(r, Fields(24, {}), 40); }},
        {"silence", [](const Request&) { return std::vector<uint8_t>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 16-byte reply is too short only for an op that has fields, so that case sends Tell,
        // whose answer needs 32 bytes, while every other case sends Seek.
        const bool tellOnly = std::string(c.name).find("fields") != std::string::npos;
        // Hello is answered normally so InitNet connects and only the next request meets the
        // broken reply.
        FakeAssistant service([&](const Request& r) { return r.op == OP_Hello ? Reply(r) : c.reply(r); });
        ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", service.base()));
        if (tellOnly)
            EXPECT_EQ(client()->BCTell(1), 0u);
        else
            EXPECT_FALSE(client()->BCSeek(1, 0));
        EXPECT_FALSE(client()->IsConnected());
        EXPECT_FALSE(client()->LastError().empty());
        // A later request fails at once instead of reading the rest of the old reply.
        EXPECT_EQ(client()->BCTell(1), 0u);
        // Hello plus the failed request: the later Tell never reached the service.
        EXPECT_EQ(service.requests().size(), 2u);
    }
}

TEST_F(BCNetTest, AMismatchedIdMakesTellZero)
{
    FakeAssistant service([](const Request& r) {
        if (r.op == OP_Tell) {
            std::vector<uint8_t> fields(16);
            PutLE64(fields, 8, 512);
            // A well-formed Tell reply whose id is one behind the request's.
            return Reply(r, fields, -1, r.id - 1);
        }
        return Reply(r);
    });
    ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", service.base()));
    EXPECT_EQ(client()->BCTell(1), 0u);
}

TEST_F(BCNetTest, ANameThatDoesNotFitIsRefused)
{
    FakeAssistant service(Honest);
    ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", service.base()));
    // Two units cannot hold the two-unit name plus its NUL, so the call fails and leaves the
    // buffer as it was.
    char16_t small[2] = u"C";
    EXPECT_FALSE(client()->BCGetVolumeShowName(small, 2));
    EXPECT_EQ(small[0], u'C');
    char narrow[4] = "C:";
    // Four bytes cannot hold "Data" plus its NUL.
    EXPECT_FALSE(client()->BCGetVolumeShowName(narrow, 4));
    EXPECT_TRUE(client()->IsConnected());
}

TEST_F(BCNetTest, LinkDiskAssistantConnectsOnceAndSaysBye)
{
    FakeAssistant service(Honest);
    // The first call connects, sends Hello and then Bye.
    ASSERT_TRUE(LinkDiskAssistant(u"127.0.0.1", uint16_t(service.base())));
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1].op, uint32_t(OP_Bye));
    // A second call succeeds with no new request and no new connection.
    EXPECT_TRUE(LinkDiskAssistant(u"127.0.0.1", uint16_t(service.base())));
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.connections(), 1);
}

} // namespace
