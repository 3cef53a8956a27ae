/*
 * Checks the bytes FilterPort sends to a filter driver over a Unix sequenced-packet socket and how
 * it reads the replies. FakeDriver listens at a socket path inside a fake tree, answers each
 * connection from a script and records each request, while Put, Get, Reply, WithField and Utf16
 * build and read the little-endian 72-byte header and its payload. The fixture's mount table puts
 * /media/user/STICK on /dev/sdb1, so paths on the stick reach the driver rewritten under
 * /dev/sdb1. Each Port call makes a fresh FilterPort, and each request the driver records arrives
 * on a connection of its own.
 */
#include "host/filter_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "temp_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stand-in for the filter driver: serves one connection per scripted answer (a reply, or none), records
// each request, and closes the connection.
class FakeDriver {
  public:
    explicit FakeDriver(const std::string& path) {
        // Sequenced packets keep message boundaries, so one recv below takes a whole request.
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is cut to fit sun_path with room left for its terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~FakeDriver() {
        if (server_.joinable()) server_.join();
        close(listener_);
    }

    // Answers the next `answers.size()` connections in order; an answer that never comes holds the
    // connection open until `hold` ends.
    void Serve(std::vector<std::optional<Bytes>> answers, bool hold = false) {
        // One Serve per driver: assigning a new thread while the last one is still joinable would
        // end the program.
        server_ = std::thread([this, answers = std::move(answers), hold] {
            for (const auto& answer : answers) {
                pollfd ready{listener_, POLLIN, 0};
                // If no client connects within 5 seconds the thread ends early, and Requests then
                // holds fewer requests than were scripted.
                if (poll(&ready, 1, 5000) != 1) return;
                int connection = accept(listener_, nullptr, nullptr);
                // Up to 1 MiB is taken; a failed recv records an empty request.
                Bytes request(1 << 20);
                ssize_t got = recv(connection, request.data(), request.size(), 0);
                request.resize(got > 0 ? static_cast<size_t>(got) : 0);
                requests_.push_back(request);
                if (answer) send(connection, answer->data(), answer->size(), MSG_NOSIGNAL);
                if (hold) {
                    char byte;
                    // Blocks until the client closes its end, which is how a port that gave up on
                    // the reply ends the connection.
                    recv(connection, &byte, 1, 0);  // until the client gives up and closes
                }
                close(connection);
            }
        });
    }
    // The requests received, once every scripted connection has been served.
    const std::vector<Bytes>& Requests() {
        // Joins the server first, so the requests are read only after the thread has stopped
        // writing them.
        if (server_.joinable()) server_.join();
        return requests_;
    }

  private:
    int listener_ = -1;
    std::thread server_;
    std::vector<Bytes> requests_;
};

// Writes `size` bytes of `value` least significant first at `offset`; the message must already be
// long enough.
void Put(Bytes& message, size_t offset, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) message[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(const Bytes& message, size_t offset, size_t size) {
    uint64_t value = 0;
    // at() throws on a field past the message's end instead of reading beyond it.
    for (size_t i = 0; i < size; ++i) value |= uint64_t{message.at(offset + i)} << (8 * i);
    return value;
}

// A reply header (magic 0x4646, version 3) with `payload` after it.
Bytes Reply(uint32_t command, uint64_t value, uint64_t flags = 0, const Bytes& payload = {}) {
    // Fields by offset: 4 the total size, 8 the command, 16 the value, 24 the flags; a payload
    // starts at 72, so a 4-byte payload gives a total size of 76.
    Bytes reply(72 + payload.size(), 0);
    Put(reply, 0, 0x4646, 2);
    Put(reply, 2, 3, 2);
    Put(reply, 4, reply.size(), 4);
    Put(reply, 8, command, 4);
    Put(reply, 16, value, 8);
    Put(reply, 24, flags, 8);
    std::copy(payload.begin(), payload.end(), reply.begin() + 72);
    return reply;
}

Bytes WithField(Bytes message, size_t offset, uint64_t value, size_t size) {
    Put(message, offset, value, size);
    return message;
}

// Each UTF-16 code unit goes low byte first, then a two-byte zero terminator: u"ab" gives 6 bytes.
Bytes Utf16(const std::u16string& text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

class FilterPortTest : public ::testing::Test {
  protected:
    FilterPortTest() {
        // The second entry is the stick, 8:17 on /dev/sdb1; the port reads this table to turn a
        // path on the stick into a device path.
        tree_.Write("proc/self/mountinfo",
                    "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n61 1 8:17 / /media/user/STICK rw - vfat "
                    "/dev/sdb1 rw\n");
    }
    FilterPort Port(std::chrono::milliseconds timeout = FilterPort::kDefaultTimeout) const {
        return FilterPort(tree_.Paths(), socket_, timeout);
    }
    TempTree tree_;
    // Declared after tree_ because it is built from tree_'s path.
    std::string socket_ = tree_.Path("port");
};

TEST_F(FilterPortTest, NoDriverFailsTheStateQuery) {
    EXPECT_EQ(Port().QueryState(), 0x80070002u) << "file not found: start-up continues";
    EXPECT_EQ(Port().NotifyRun(false), 0x80070002u);
}

TEST_F(FilterPortTest, StateReplies) {
    // The path pair at 40 and 44 says a 2-byte path starts at 72, which is already the end of the
    // 72-byte message.
    const Bytes bad_path_offset = WithField(WithField(Reply(0x2001, 2), 40, 72, 4), 44, 2, 4);
    struct Case {
        const char* description;
        std::optional<Bytes> reply;
        PortResult result;
        uint32_t state;
    };
    // The port reports its own state numbers: driver state 2 comes out as 3, 5 as 2, 1 as 1 and
    // any other as 0; in every failing case here the state is left at 99.
    const Case cases[] = {
        {"driver state 2", Reply(0x2001, 2), kPortOk, 3},
        {"driver state 5", Reply(0x2001, 5), kPortOk, 2},
        {"driver state 1", Reply(0x2001, 0xFFFFFFFF00000001), kPortOk, 1},  // low 32 bits decide
        {"other driver state", Reply(0x2001, 7), kPortOk, 0},
        {"value 0", Reply(0x2001, 0), kPortFail, 99},
        {"command 0x2002", Reply(0x2002, 2), kPortFail, 99},
        {"path offset equal to the total size", bad_path_offset, kPortNoInterface, 99},
        {"total size above the bytes sent", WithField(Reply(0x2001, 2), 4, 80, 4), kPortNoInterface, 99},
        {"total size below a header", WithField(Reply(0x2001, 2), 4, 71, 4), kPortNoInterface, 99},
        {"wrong magic", WithField(Reply(0x2001, 2), 0, 0x4647, 2), kPortNoInterface, 99},
        {"wrong version", WithField(Reply(0x2001, 2), 2, 2, 2), kPortNoInterface, 99},
        {"longer than a header", Reply(0x2001, 2, 0, Bytes(8)), 0x8007007Au, 99},
        {"no reply", std::nullopt, kPortNoInterface, 99},
    };
    // Each case gets a fresh driver and unlinks the socket file afterwards, since binding a Unix
    // socket to a path that still exists fails.
    for (const Case& c : cases) {
        FakeDriver driver(socket_);
        driver.Serve({c.reply});
        uint32_t state = 99;
        EXPECT_EQ(Port().QueryState(&state), c.result) << c.description;
        EXPECT_EQ(state, c.state) << c.description;
        ASSERT_EQ(driver.Requests().size(), 1u);
        // The query itself is a bare 72-byte header with command 0x1001 and value 0.
        EXPECT_EQ(driver.Requests()[0], WithField(WithField(Reply(0x1001, 0), 0, 0x4646, 2), 8, 0x1001, 4));
        unlink(socket_.c_str());
    }
}

TEST_F(FilterPortTest, ADriverThatNeverAnswersTimesOut) {
    FakeDriver driver(socket_);
    driver.Serve({std::nullopt}, true);
    // The driver holds the connection without replying; with a 100 ms timeout the port gives up
    // and returns its timeout status.
    EXPECT_EQ(Port(std::chrono::milliseconds(100)).QueryState(), 0x800705B4u);
}

TEST_F(FilterPortTest, RunNotificationsAndClose) {
    FakeDriver driver(socket_);
    // Three connections for five calls: the handles 0 and all ones are refused without connecting,
    // and none of these requests needs a reply.
    driver.Serve({std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(Port().NotifyRun(false), kPortOk);
    EXPECT_EQ(Port().NotifyRun(true), kPortOk);
    EXPECT_EQ(Port().CloseHandle(0), kPortInvalidArgument);
    EXPECT_EQ(Port().CloseHandle(~uint64_t{0}), kPortInvalidArgument);
    EXPECT_EQ(Port().CloseHandle(7), kPortOk);
    const auto& requests = driver.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], Reply(4, 0x80000));
    EXPECT_EQ(requests[1], Reply(4, 0x80008));
    // The handle travels in the flags field at offset 24.
    EXPECT_EQ(requests[2], Reply(4, 0x1000, 7));
}

TEST_F(FilterPortTest, OpenByPathRequestBytes) {
    FakeDriver driver(socket_);
    // The first reply's value 0x100000007 yields handle 7; the third reply carries command 0x2001
    // instead of 0x2004, and the open fails on it.
    driver.Serve({Reply(0x2004, 0x100000007), Reply(0x2004, 0), Reply(0x2001, 5)});
    uint64_t handle = 0;
    EXPECT_EQ(Port().OpenByPath("/media/user/STICK/a.txt", handle, true, true), kPortOk);
    EXPECT_EQ(handle, 7u) << "the low 32 bits of the reply value";
    EXPECT_EQ(Port().OpenByPath("/media/user/STICK/a.txt", handle, false, false), kPortFail) << "value 0";
    EXPECT_EQ(Port().OpenByPath("/media/user/STICK/a.txt", handle, true, false), kPortFail) << "state reply";
    // Refused before a connection, so only three requests are recorded.
    EXPECT_EQ(Port().OpenByPath("relative.txt", handle, false, false), kPortInvalidArgument);

    // "/dev/sdb1/a.txt" in UTF-16LE with its terminator (32 bytes) after the header: 104 bytes in all.
    const Bytes expected = {
        0x46, 0x46, 0x03, 0x00, 0x68, 0x00, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x06, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '/',  0x00, 'd',  0x00, 'e',  0x00, 'v',  0x00,  //
        '/',  0x00, 's',  0x00, 'd',  0x00, 'b',  0x00, '1',  0x00, '/',  0x00, 'a',  0x00, '.',  0x00,  //
        't',  0x00, 'x',  0x00, 't',  0x00, 0x00, 0x00,
    };
    const auto& requests = driver.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], expected);
    // The value field changes with the two flags passed to OpenByPath.
    EXPECT_EQ(Get(requests[1], 16, 8), 0x1002u) << "exclusive, reading";
    EXPECT_EQ(Get(requests[2], 16, 8), 0x1004u) << "shared, reading";
}

TEST_F(FilterPortTest, QueryByPath) {
    const Bytes document = {'<', 'k', '/', '>'};
    // The block fields at 48 and 52 place the 4-byte document right after the header; the reply's
    // flags 0x200000 make the answer 1.
    Bytes with_block = WithField(WithField(Reply(0x2004, 0x4000, 0x200000, document), 48, 72, 4), 52, 4, 4);
    // Offset and length each inside the message, but the block runs past its end.
    Bytes past_end = WithField(WithField(Reply(0x2004, 0x4000, 0, document), 48, 72, 4), 52, 8, 4);
    FakeDriver driver(socket_);
    driver.Serve({with_block, Reply(0x2004, 0x4000), Reply(0x2004, 0x4000), Reply(0x2004, 0x1000), past_end});
    std::vector<uint8_t> block;
    uint32_t answer = 9;
    EXPECT_EQ(Port().QueryByPath("/media/user/STICK/a.txt", 7, kPortQueryKeyList, &block, answer), kPortOk);
    EXPECT_EQ(block, document);
    EXPECT_EQ(answer, 1u);
    // With no handle and the folder query, the request's flags field stays 0 and the path sent is
    // the folder's device path with NUVFS.INI appended.
    EXPECT_EQ(Port().QueryByPath("/media/user/STICK", std::nullopt, kPortQueryFolderFile, nullptr, answer),
              kPortOk);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(Port().QueryByPath("/media/user/STICK/a.txt", 7, kPortQueryKeyList, &block, answer), kPortFail)
        << "no block in the reply";
    EXPECT_EQ(Port().QueryByPath("/media/user/STICK/a.txt", 7, kPortQueryKeyList, nullptr, answer), kPortFail)
        << "no 0x4000 in the reply";
    // past_end places 8 bytes at 72, which would end at byte 80 in a 76-byte message, so the reply
    // is rejected as malformed.
    EXPECT_EQ(Port().QueryByPath("/media/user/STICK/a.txt", 7, kPortQueryKeyList, &block, answer),
              kPortNoInterface);

    const auto& requests = driver.Requests();
    ASSERT_EQ(requests.size(), 5u);
    // The two requests differ in value: 0x204000 for the key-list query with a handle, 0xC000 for
    // the folder query without one.
    EXPECT_EQ(Get(requests[0], 16, 8), 0x204000u);
    EXPECT_EQ(Get(requests[0], 24, 8), 7u);
    EXPECT_EQ(Get(requests[1], 16, 8), 0xC000u);
    EXPECT_EQ(Get(requests[1], 24, 8), 0u);
    EXPECT_EQ(Bytes(requests[1].begin() + 72, requests[1].end()), Utf16(u"/dev/sdb1/NUVFS.INI"));
}

TEST_F(FilterPortTest, WriteFolderSettingsOpensWritesAndCloses) {
    const Bytes data = {1, 2, 3};
    FakeDriver driver(socket_);
    // Only the open is answered; its value 9 becomes the handle that the write and the close
    // carry.
    driver.Serve({Reply(0x2004, 9), std::nullopt, std::nullopt});
    EXPECT_EQ(Port().WriteFolderSettings("/media/user/STICK/docs", data), kPortOk);
    const auto& requests = driver.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const Bytes path = Utf16(u"/dev/sdb1/docs/NUVFS.INI");
    EXPECT_EQ(Get(requests[0], 16, 8), 0x100Au);
    EXPECT_EQ(Bytes(requests[0].begin() + 72, requests[0].end()), path);
    // The write request holds the path block at 72, with its offset and length at 40 and 44, then
    // the data as block 1 at 48 and 52; for this 50-byte path the data starts at 122 and the
    // message is 125 bytes.
    Bytes write = Reply(4, 0xC000, 9, path);
    write.insert(write.end(), data.begin(), data.end());
    Put(write, 4, write.size(), 4);
    Put(write, 40, 72, 4);
    Put(write, 44, path.size(), 4);
    Put(write, 48, 72 + path.size(), 4);
    Put(write, 52, data.size(), 4);
    EXPECT_EQ(requests[1], write);
    EXPECT_EQ(requests[2], Reply(4, 0x1000, 9));
}

TEST_F(FilterPortTest, EncryptAndDecryptByHandle) {
    const Bytes key(32, 0xAA);
    const Bytes header(16, 0x55);
    const Bytes empty;
    const auto port = Port();
    // Refused before anything is sent.
    EXPECT_EQ(port.EncryptByHandle(0, key, header, false), kPortInvalidArgument);
    EXPECT_EQ(port.EncryptByHandle(5, empty, header, false), kPortInvalidArgument);
    EXPECT_EQ(port.EncryptByHandle(5, key, empty, false), kPortInvalidArgument);
    EXPECT_EQ(port.EncryptByHandle(5, std::nullopt, header, false), kPortInvalidArgument);
    EXPECT_EQ(port.DecryptByHandle(~uint64_t{0}, key, false), kPortInvalidArgument);
    EXPECT_EQ(port.DecryptByHandle(5, empty, false), kPortInvalidArgument);

    FakeDriver driver(socket_);
    driver.Serve({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(port.EncryptByHandle(5, key, header, true), kPortOk);
    EXPECT_EQ(port.EncryptByHandle(5, key, std::nullopt, false), kPortOk);
    EXPECT_EQ(port.DecryptByHandle(5, key, true), kPortOk);
    EXPECT_EQ(port.DecryptByHandle(5, std::nullopt, false), kPortOk);
    const auto& requests = driver.Requests();
    ASSERT_EQ(requests.size(), 4u);

    // Header at 72 (16 bytes), key at 88 (32 bytes): 120 bytes in all.
    Bytes encrypt = Reply(4, 0x10004, 5, header);
    encrypt.insert(encrypt.end(), key.begin(), key.end());
    Put(encrypt, 4, encrypt.size(), 4);
    Put(encrypt, 48, 72, 4);
    Put(encrypt, 52, 16, 4);
    Put(encrypt, 56, 88, 4);
    Put(encrypt, 60, 32, 4);
    EXPECT_EQ(requests[0], encrypt) << "block 1 the header, block 2 the key";
    EXPECT_EQ(requests[1], Reply(4, 0x10000, 5)) << "no key without a block";
    // Decrypt sends the key as the first block; its true flag turns value 0x20000 into 0x120000,
    // as encrypt's turns 0x10000 into 0x10004.
    EXPECT_EQ(requests[2], WithField(WithField(Reply(4, 0x120000, 5, key), 48, 72, 4), 52, 32, 4));
    EXPECT_EQ(requests[3], Reply(4, 0x20000, 5));
}

}  // namespace
