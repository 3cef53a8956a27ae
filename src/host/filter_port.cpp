/*
 * Builds the driver's binary messages, exchanges each over its own Unix socket connection, and
 * reads the header fields of the replies. Each public operation fills a Request, whose Build lays
 * the header and pieces out in one buffer, and hands that buffer to Exchange. Exchange connects,
 * checks the peer's credentials and sends, and it receives and checks a reply only when given a
 * reply limit. Path operations first turn the host path into the driver's UTF-16 device path
 * through ConvertPath. Handle operations need a handle from an open, and WriteFolderSettings pairs
 * its own open with a close.
 */
#include "filter_port.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "crypto/status.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"
#include "host/driver_path.h"
#include "host/settings.h"

// Messages are little-endian, as the host is; fields are copied in and out with memcpy.
static_assert(std::endian::native == std::endian::little);

namespace {

// Header magic and version; PortReplyValid refuses any reply whose first four bytes differ from
// these.
constexpr uint16_t kMagic = 0x4646;
constexpr uint16_t kVersion = 3;

// Request command codes, and the codes a reply must carry in its command field for a state or a
// path answer.
constexpr uint32_t kCommandControl = 4;
constexpr uint32_t kCommandStateQuery = 0x1001;
constexpr uint32_t kCommandPathRequest = 0x1004;
constexpr uint32_t kReplyState = 0x2001;
constexpr uint32_t kReplyPath = 0x2004;

// Values for the header's value field at offset 16: OpenByPath ORs kValueHandle with its mode
// bits, and QueryByPath ORs the caller's flags with kValueQuery.
constexpr uint64_t kValueRunStart = 0x80000;
constexpr uint64_t kValueRunEnd = 0x80008;
constexpr uint64_t kValueHandle = 0x1000;  // open, and close when sent alone
constexpr uint64_t kValueOpenShared = 4;
constexpr uint64_t kValueOpenExclusive = 2;
constexpr uint64_t kValueOpenWriting = 2;
constexpr uint64_t kValueOpenFolderFile = 0x100A;
constexpr uint64_t kValueQuery = 0x4000;
constexpr uint64_t kValueWriteFolderFile = 0xC000;
constexpr uint64_t kValueEncrypt = 0x10000;
constexpr uint64_t kValueEncryptOption = 0x10004;
constexpr uint64_t kValueDecrypt = 0x20000;
constexpr uint64_t kValueDecryptOption = 0x120000;
// Tested in the reply's handle field by QueryByPath; it equals kPortQueryKeyList.
constexpr uint64_t kReplyFlagKeyList = 0x200000;

// Piece i's offset and length sit at kOffsetPath + 8*i and kOffsetPath + 8*i + 4, so block 1
// (piece 1) is at 48 and 52.
constexpr size_t kOffsetSize = 4;
constexpr size_t kOffsetCommand = 8;
constexpr size_t kOffsetValue = 16;
constexpr size_t kOffsetHandle = 24;
constexpr size_t kOffsetPath = 40;  // then blocks 1 to 3 at 48, 56 and 64
constexpr size_t kPieceCount = 4;

// Requests carry paths and small blocks; anything larger is a caller's mistake.
constexpr size_t kRequestLimit = 16 * 1024 * 1024;

// Callers size the message beforehand; nothing here checks bounds.
template <typename T>
void Put(std::vector<uint8_t>& message, size_t offset, T value) {
    std::memcpy(message.data() + offset, &value, sizeof value);
}

// Callers read only inside the 72-byte header, or inside a range that PortReplyValid has already
// checked.
template <typename T>
T Get(std::span<const uint8_t> message, size_t offset) {
    T value;
    std::memcpy(&value, message.data() + offset, sizeof value);
    return value;
}

// Both 0 and all ones are refused before any socket is opened.
bool BadHandle(uint64_t handle) {
    return handle == 0 || handle == ~uint64_t{0};
}

// The span borrows the string and must not outlive it. The terminated path "a/" is 3 units and so
// 6 bytes.
std::span<const uint8_t> Bytes(const std::u16string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(char16_t)};
}

// Tells a piece that is given but empty from one not given: the callers refuse the first and allow
// the second.
bool EmptyGiven(const std::optional<std::span<const uint8_t>>& piece) {
    return piece.has_value() && piece->empty();
}

}  // namespace

// A request under construction: header fields and up to four pieces (the path, then blocks 1 to 3), laid out
// from offset 72 in that order. Absent pieces keep offset and length 0.
struct FilterPort::Request {
    uint32_t command = 0;
    uint64_t value = 0;
    uint64_t handle = 0;
    // An empty span marks an absent piece: Build leaves its offset and length at 0 and copies
    // nothing.
    std::span<const uint8_t> pieces[kPieceCount];

    // The zero-filled message; empty when it would exceed the request limit.
    [[nodiscard]] std::vector<uint8_t> Build() const {
        // Each piece is tested against what is left of the limit before it is added, so the sum
        // cannot wrap. With 72 bytes counted, a piece larger than kRequestLimit - 72 makes Build
        // return empty.
        size_t total = kPortHeaderSize;
        for (const auto& piece : pieces) {
            if (piece.size() > kRequestLimit - total) return {};
            total += piece.size();
        }
        std::vector<uint8_t> message(total, 0);
        Put<uint16_t>(message, 0, kMagic);
        Put<uint16_t>(message, 2, kVersion);
        // The total never exceeds kRequestLimit, so it fits the 32-bit field.
        Put<uint32_t>(message, kOffsetSize, static_cast<uint32_t>(total));
        Put<uint32_t>(message, kOffsetCommand, command);
        Put<uint64_t>(message, kOffsetValue, value);
        Put<uint64_t>(message, kOffsetHandle, handle);
        // Present pieces are packed back to back from 72 in index order. A 10-byte path and a
        // 32-byte block 1 get offsets 72 and 82.
        size_t at = kPortHeaderSize;
        for (size_t i = 0; i < kPieceCount; ++i) {
            if (pieces[i].empty()) continue;
            Put<uint32_t>(message, kOffsetPath + 8 * i, static_cast<uint32_t>(at));
            Put<uint32_t>(message, kOffsetPath + 8 * i + 4, static_cast<uint32_t>(pieces[i].size()));
            std::memcpy(message.data() + at, pieces[i].data(), pieces[i].size());
            at += pieces[i].size();
        }
        return message;
    }
};

bool PortReplyValid(std::span<const uint8_t> reply) {
    if (reply.size() < kPortHeaderSize) return false;
    uint32_t total = Get<uint32_t>(reply, kOffsetSize);
    if (Get<uint16_t>(reply, 0) != kMagic || Get<uint16_t>(reply, 2) != kVersion || total < kPortHeaderSize ||
        total > reply.size()) {
        return false;
    }
    for (size_t i = 0; i < kPieceCount; ++i) {
        uint32_t offset = Get<uint32_t>(reply, kOffsetPath + 8 * i);
        uint32_t length = Get<uint32_t>(reply, kOffsetPath + 8 * i + 4);
        // Offset 0 marks an absent piece, so its length goes unchecked.
        if (offset == 0) continue;
        // Since offset < total, total - offset cannot wrap, and the last test is offset + length >
        // total without overflow. Total 100, offset 90 and length 20 fail.
        if (offset >= total || length == 0 || length >= total || length > total - offset) return false;
    }
    return true;
}

FilterPort::FilterPort(HostPaths paths, std::string socket_path, std::chrono::milliseconds timeout)
    : paths_(std::move(paths)), socket_path_(std::move(socket_path)), timeout_(timeout) {}

FilterPort FilterPort::FromSettings(const HostPaths& paths) {
    return FilterPort(paths, FilterPortPath(paths));
}

PortResult FilterPort::Exchange(const std::vector<uint8_t>& request, size_t reply_limit,
                                std::vector<uint8_t>& reply) const {
    reply.clear();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating zero, so a path of exactly sizeof sun_path bytes is
    // refused.
    if (socket_path_.empty() || socket_path_.size() >= sizeof address.sun_path) return kPortInvalidArgument;
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);

    // SOCK_SEQPACKET keeps message boundaries: one send is one request, and one recv returns one
    // whole reply.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return PlatformResultFromErrno(errno);
    // A driver that stops answering must not hold up start-up.
    timeval limit{};
    // The timeout is split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    limit.tv_sec = static_cast<time_t>(timeout_.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout_.count() % 1000 * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    PortResult result = kPortOk;
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result = PlatformResultFromErrno(errno);
    } else if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
               (peer.uid != 0 && peer.uid != geteuid())) {
        // File keys travel over this socket: only a driver run by root (or by this user) may hear them.
        result = kPortAccessDenied;
    } else if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        result = PlatformResultFromErrno(errno);
    } else if (reply_limit > 0) {
        reply.resize(reply_limit);
        // With MSG_TRUNC, recv returns the datagram's real length even when it was cut to fit the
        // buffer. That is how a reply that is too long is told apart from one that fits exactly.
        ssize_t got = recv(fd, reply.data(), reply.size(), MSG_TRUNC);
        if (got < 0) {
            result = PlatformResultFromErrno(errno);
        } else if (static_cast<size_t>(got) > reply_limit) {
            result = kPortBufferShort;
        } else {
            reply.resize(static_cast<size_t>(got));
            if (!PortReplyValid(reply)) result = kPortNoInterface;
        }
        // On failure the reply is never handed back partly filled.
        if (result != kPortOk) reply.clear();
    }
    // Reached on every path once the socket exists, whatever the result.
    close(fd);
    return result;
}

PortResult FilterPort::ConvertPath(const std::string& path, uint64_t flags, std::u16string& out) const {
    std::string device_path;
    // QueryByPath passes its own flags here. kPortQueryFolderFile (0x8000) equals
    // kDriverPathFolderSettings, so such a query names the folder settings file.
    TkStatus status = DriverSidePath(paths_, path, static_cast<uint32_t>(flags), device_path);
    // An empty or relative path is an argument error; an unreadable mount table, or a path no
    // mount holds, gives kPortFail.
    if (status == kTkBadArgument) return kPortInvalidArgument;
    if (status != kTkOk) return kPortFail;
    if (Utf8ToUtf16(device_path.c_str(), out) != kTkOk) return kPortInvalidArgument;
    out.push_back(u'\0');  // the terminator travels with the path
    return kPortOk;
}

PortResult FilterPort::QueryState(uint32_t* state) const {
    Request request;
    request.command = kCommandStateQuery;
    std::vector<uint8_t> reply;
    // Only a header-sized reply fits; a longer one fails with kPortBufferShort.
    PortResult result = Exchange(request.Build(), kPortHeaderSize, reply);
    if (result != kPortOk) return result;
    uint64_t value = Get<uint64_t>(reply, kOffsetValue);
    // A zero value, or an answer that is not a state reply, fails even though the exchange itself
    // worked.
    if (value == 0 || Get<uint32_t>(reply, kOffsetCommand) != kReplyState) return kPortFail;
    if (state != nullptr) {
        // Only the low 32 bits select the state: 0x100000002 still gives 3.
        switch (static_cast<uint32_t>(value)) {
            case 2:
                *state = 3;
                break;
            case 5:
                *state = 2;
                break;
            case 1:
                *state = 1;
                break;
            default:
                *state = 0;
        }
    }
    return kPortOk;
}

PortResult FilterPort::NotifyRun(bool ending) const {
    Request request;
    request.command = kCommandControl;
    request.value = ending ? kValueRunEnd : kValueRunStart;
    std::vector<uint8_t> reply;
    // A request that is only a header cannot reach the limit, so Build's result is sent without a
    // check.
    return Exchange(request.Build(), 0, reply);
}

PortResult FilterPort::OpenWithValue(const std::u16string& device_path, uint64_t value,
                                     uint64_t& handle) const {
    Request request;
    request.command = kCommandPathRequest;
    request.value = value;
    request.pieces[0] = Bytes(device_path);
    std::vector<uint8_t> message = request.Build();
    // An empty message means the path took the request past the limit.
    if (message.empty()) return kPortInvalidArgument;
    std::vector<uint8_t> reply;
    PortResult result = Exchange(message, kPortHeaderSize, reply);
    if (result != kPortOk) return result;
    uint64_t answer = Get<uint64_t>(reply, kOffsetValue);
    if (answer == 0 || Get<uint32_t>(reply, kOffsetCommand) != kReplyPath) return kPortFail;
    // The answer is tested for zero before the cut to its low 32 bits: 0x2A gives handle 0x2A.
    handle = static_cast<uint32_t>(answer);
    return kPortOk;
}

PortResult FilterPort::OpenByPath(const std::string& path, uint64_t& handle, bool shared,
                                  bool writing) const {
    std::u16string device_path;
    // Flags 0 give the plain device path, with no trailing slash and no settings file.
    PortResult result = ConvertPath(path, 0, device_path);
    if (result != kPortOk) return result;
    // For example, shared reading gives 0x1000 | 4 = 0x1004.
    uint64_t value =
        kValueHandle | (shared ? kValueOpenShared : kValueOpenExclusive) | (writing ? kValueOpenWriting : 0);
    return OpenWithValue(device_path, value, handle);
}

PortResult FilterPort::CloseHandle(uint64_t handle) const {
    if (BadHandle(handle)) return kPortInvalidArgument;
    Request request;
    request.command = kCommandControl;
    request.value = kValueHandle;
    request.handle = handle;
    std::vector<uint8_t> reply;
    return Exchange(request.Build(), 0, reply);
}

PortResult FilterPort::QueryByPath(const std::string& path, std::optional<uint64_t> handle, uint64_t flags,
                                   std::vector<uint8_t>* block, uint32_t& answer) const {
    std::u16string device_path;
    PortResult result = ConvertPath(path, flags, device_path);
    if (result != kPortOk) return result;
    Request request;
    request.command = kCommandPathRequest;
    // The reply must echo kValueQuery in its value field, or the query counts as failed.
    request.value = flags | kValueQuery;
    // Without a handle, the handle field goes out as 0.
    request.handle = handle.value_or(0);
    request.pieces[0] = Bytes(device_path);
    std::vector<uint8_t> message = request.Build();
    if (message.empty()) return kPortInvalidArgument;
    std::vector<uint8_t> reply;
    // Without a block only a bare header is accepted; with one, a reply of up to kPortReplyLimit
    // bytes.
    result = Exchange(message, block != nullptr ? kPortReplyLimit : kPortHeaderSize, reply);
    // The driver's "not found", "invalid handle" and "general failure" all mean it has nothing for this path.
    if (result == 0x80070002 || result == 0x80070006 || result == 0x8007001F) return kPortFail;
    if (result != kPortOk) return result;
    if (Get<uint32_t>(reply, kOffsetCommand) != kReplyPath ||
        (Get<uint64_t>(reply, kOffsetValue) & kValueQuery) == 0) {
        return kPortFail;
    }
    if (block != nullptr) {
        // PortReplyValid has already kept any present block inside the reply, so the copy stays
        // within it.
        uint32_t offset = Get<uint32_t>(reply, kOffsetPath + 8);
        uint32_t length = Get<uint32_t>(reply, kOffsetPath + 12);
        // An absent block fails only when the caller asked for one.
        if (offset == 0) return kPortFail;
        block->assign(reply.begin() + offset, reply.begin() + offset + length);
    }
    // Replies carry their flags in the handle field, so the key-list bit is read from there.
    answer = (Get<uint64_t>(reply, kOffsetHandle) & kReplyFlagKeyList) != 0 ? 1 : 0;
    return kPortOk;
}

PortResult FilterPort::WriteFolderSettings(const std::string& path, std::span<const uint8_t> data) const {
    std::u16string device_path;
    // The path ends in '/' and the settings file name, so the open and the write name the file,
    // not the folder.
    PortResult result = ConvertPath(path, kDriverPathFolderSettings, device_path);
    if (result != kPortOk) return result;
    uint64_t handle = 0;
    // The settings file has its own open value, and its handle goes into the write request next to
    // the path.
    result = OpenWithValue(device_path, kValueOpenFolderFile, handle);
    if (result != kPortOk) return result;
    Request request;
    request.command = kCommandControl;
    request.value = kValueWriteFolderFile;
    request.handle = handle;
    request.pieces[0] = Bytes(device_path);
    // The data follows the path as block 1.
    request.pieces[1] = data;
    std::vector<uint8_t> message = request.Build();
    std::vector<uint8_t> reply;
    // The handle opened above is closed below even when Build fails.
    result = message.empty() ? kPortInvalidArgument : Exchange(message, 0, reply);
    (void)CloseHandle(handle);  // the write's result is what counts
    return result;
}

PortResult FilterPort::EncryptByHandle(uint64_t handle, std::optional<std::span<const uint8_t>> key,
                                       std::optional<std::span<const uint8_t>> block, bool option) const {
    // Absent pieces are allowed but a given empty one is not: an empty key fails before any
    // message is built.
    if (BadHandle(handle) || EmptyGiven(key) || EmptyGiven(block) || (block && !key))
        return kPortInvalidArgument;
    Request request;
    request.command = kCommandControl;
    request.value = option ? kValueEncryptOption : kValueEncrypt;
    request.handle = handle;
    // Here block 1 holds the header block and block 2 the key; the path slot stays empty.
    if (block) {
        request.pieces[1] = *block;
        request.pieces[2] = *key;
    }
    std::vector<uint8_t> message = request.Build();
    std::vector<uint8_t> reply;
    PortResult result = message.empty() ? kPortInvalidArgument : Exchange(message, 0, reply);
    // The wipe covers the built buffer, which holds the copied key. The caller's key bytes stay as
    // they are.
    SecureWipe(message.data(), message.size());
    return result;
}

PortResult FilterPort::DecryptByHandle(uint64_t handle, std::optional<std::span<const uint8_t>> key,
                                       bool option) const {
    if (BadHandle(handle) || EmptyGiven(key)) return kPortInvalidArgument;
    Request request;
    request.command = kCommandControl;
    request.value = option ? kValueDecryptOption : kValueDecrypt;
    request.handle = handle;
    // Unlike encryption, the key goes as block 1 on its own.
    if (key) request.pieces[1] = *key;
    std::vector<uint8_t> message = request.Build();
    std::vector<uint8_t> reply;
    PortResult result = message.empty() ? kPortInvalidArgument : Exchange(message, 0, reply);
    // The built buffer holds the key and is wiped whatever Exchange returned.
    SecureWipe(message.data(), message.size());
    return result;
}
