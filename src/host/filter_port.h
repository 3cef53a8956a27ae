#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/host_paths.h"

// Client of the full encryption client's filter driver, reached through a SOCK_SEQPACKET Unix socket. Each
// operation connects, sends one message, reads at most one reply and disconnects; nothing stays open, so the
// operations may run on any thread.
//
// Every message starts with a 72-byte little-endian header:
//   0 magic 0x4646 (2)   2 version 3 (2)   4 total size (4)   8 command (4)   12 zero (4)
//   16 value: request flags or reply result (8)   24 handle or reply flags (8)   32 zero (8)
//   40/44 path offset and length (UTF-16, terminated, length in bytes with the terminator)
//   48/52, 56/60, 64/68 offsets and lengths of data blocks 1 to 3 (offset 0 when absent)
// Requests place the path at 72 and the blocks right after it.
//
// Results are HRESULT-style platform results (TkStatusFromPlatformResult maps them onto statuses).

using PortResult = uint32_t;
inline constexpr PortResult kPortOk = 0;
inline constexpr PortResult kPortFail = 0x80004005;
inline constexpr PortResult kPortNoInterface = 0x80004002;  // a reply that fails the reply check
inline constexpr PortResult kPortInvalidArgument = 0x80070057;
inline constexpr PortResult kPortNoMemory = 0x8007000E;
inline constexpr PortResult kPortAccessDenied = 0x80070005;  // the socket's owner is neither root nor us
inline constexpr PortResult kPortBufferShort = 0x8007007A;   // a reply longer than the operation accepts

inline constexpr size_t kPortHeaderSize = 72;
inline constexpr size_t kPortReplyLimit = 65536;

// Query-by-path flags.
inline constexpr uint64_t kPortQueryKeyList = 0x200000;  // with the open handle: the file's key-list document
inline constexpr uint64_t kPortQueryFolderFile = 0x8000;  // without a handle: the folder settings file

class FilterPort {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // `paths` serves the driver-side path conversion.
    FilterPort(HostPaths paths, std::string socket_path, std::chrono::milliseconds timeout = kDefaultTimeout);
    // The socket of the settings (FilterPortPath).
    [[nodiscard]] static FilterPort FromSettings(const HostPaths& paths);

    // The driver's state: 3, 2 or 1 when the driver answers 2, 5 or 1, else 0. kPortOk only for a state reply
    // with a nonzero value: the full client is active. kPortFail for any other answer; connection failures as
    // they come.
    [[nodiscard]] PortResult QueryState(uint32_t* state = nullptr) const;

    // Announces the start (false) or the end (true) of a run. No reply.
    [[nodiscard]] PortResult NotifyRun(bool ending) const;

    // Opens `path` in the driver; `handle` is the low 32 bits of the reply's value.
    [[nodiscard]] PortResult OpenByPath(const std::string& path, uint64_t& handle, bool shared,
                                        bool writing) const;

    // Closes a handle from OpenByPath. kPortInvalidArgument for 0 and all ones.
    [[nodiscard]] PortResult CloseHandle(uint64_t handle) const;

    // Asks about `path` (converted with `flags`), with the open `handle` when given. With `block`, data block
    // 1 of the reply is copied into it (and must be present). `answer` is 1 when the reply flags carry
    // 0x200000.
    [[nodiscard]] PortResult QueryByPath(const std::string& path, std::optional<uint64_t> handle,
                                         uint64_t flags, std::vector<uint8_t>* block, uint32_t& answer) const;

    // Stores `data` as the folder settings file of the folder `path`.
    [[nodiscard]] PortResult WriteFolderSettings(const std::string& path,
                                                 std::span<const uint8_t> data) const;

    // Encrypts through an open handle; `block` (a header block) travels with `key` only. kPortInvalidArgument
    // for a bad handle, an empty key, or a block that is empty or has no key. The request is wiped after
    // sending.
    [[nodiscard]] PortResult EncryptByHandle(uint64_t handle, std::optional<std::span<const uint8_t>> key,
                                             std::optional<std::span<const uint8_t>> block,
                                             bool option) const;

    // Decrypts through an open handle with `key` when given. kPortInvalidArgument for a bad handle or an
    // empty key. The request is wiped after sending.
    [[nodiscard]] PortResult DecryptByHandle(uint64_t handle, std::optional<std::span<const uint8_t>> key,
                                             bool option) const;

  private:
    struct Request;

    [[nodiscard]] PortResult ConvertPath(const std::string& path, uint64_t flags, std::u16string& out) const;
    [[nodiscard]] PortResult OpenWithValue(const std::u16string& device_path, uint64_t value,
                                           uint64_t& handle) const;
    // Sends `request`; with `reply_limit` above 0, receives a reply of at most that many bytes and checks it.
    [[nodiscard]] PortResult Exchange(const std::vector<uint8_t>& request, size_t reply_limit,
                                      std::vector<uint8_t>& reply) const;

    HostPaths paths_;
    std::string socket_path_;
    std::chrono::milliseconds timeout_;
};

// The reply check: at least a header, magic, version, a total size between 72 and the bytes received, and
// every present path or block (offset not 0) with a length above 0 lying inside the total size.
[[nodiscard]] bool PortReplyValid(std::span<const uint8_t> reply);
