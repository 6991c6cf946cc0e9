/*
 * Turns key reads, writes and index lookups into fixed-size request records and passes them to the
 * platform's SMC service. Reads and writes first ask for the key's information, because its size
 * goes into the second record and, for a write, decides whether the length is right. Every record
 * goes through one helper, which consults the silence guard before asking and reports the outcome
 * to it afterwards. The connection handle and the guard are shared by the whole process.
 */
#include "FanCore/SMC/SMCTransport.h"

#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCRecord.h"
#include "FanCore/SMC/SilenceGuard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace smcrecord;

namespace {

// The process's one connection, 0 while closed. Atomic only so that a stray
// unserialised use is not a data race; callers still serialise sequences.
std::atomic<uint32_t> connection{0};

struct SMCKeyInfo {
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t attributes = 0;
};

// Packs the first character into the highest byte, so "ab" gives 0x61620000. Once a NUL is seen
// the key is not read any further, which keeps short keys within their storage.
uint32_t keyCode(const char* key) {
    uint32_t code = 0;
    bool ended = false;
    for (size_t i = 0; i < 4; ++i) {
        ended = ended || key[i] == '\0';
        code = code << 8 | (ended ? 0 : uint8_t(key[i]));
    }
    return code;
}

void putCode(char* out, uint32_t code) {
    out[0] = char(code >> 24);
    out[1] = char(code >> 16);
    out[2] = char(code >> 8);
    out[3] = char(code);
    out[4] = '\0';
}

// The process's one watch over the SMC's silence; its lock is never held
// across a call.
std::mutex silenceMutex;
SilenceGuard silence;

// A platform failure takes precedence; the reply's result byte is looked at only when the platform
// status is 0.
int32_t call(const uint8_t* request, uint8_t* reply) {
    const Moment start = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(silenceMutex);
        if (!silence.mayAsk(start)) return platform::notResponding;
    }
    const int32_t status =
        platform::smcService().call(connection.load(std::memory_order_relaxed), request, reply);
    {
        std::lock_guard guard(silenceMutex);
        // Any other status, even an error, shows that the service responded, and so ends the
        // silence.
        if (status == platform::notResponding) {
            silence.unanswered(start);
        } else {
            silence.answered();
        }
    }
    if (status != 0) return status;
    return reply[resultOffset];
}

int32_t keyinfo(uint32_t key, SMCKeyInfo* info) {
    uint8_t request[size] = {};
    uint8_t reply[size] = {};
    store32(request, keyOffset, key);
    request[commandOffset] = keyInfo;
    const int32_t status = call(request, reply);
    if (status == 0) {
        info->size = load32(reply, dataSizeOffset);
        info->type = load32(reply, dataTypeOffset);
        info->attributes = load32(reply, attributesOffset);
    }
    return status;
}

} // namespace

int32_t smc_open() {
    if (connection.load(std::memory_order_relaxed) != 0) return 0;
    uint32_t handle = 0;
    const int32_t status = platform::smcService().open(&handle);
    // Stored only on success, so a failed open leaves the connection closed and can be tried
    // again.
    if (status == 0) connection.store(handle, std::memory_order_relaxed);
    return status;
}

int32_t smc_close() {
    // Taking the handle and marking the connection closed is one step. It stays closed even if the
    // platform's close then fails.
    const uint32_t handle = connection.exchange(0, std::memory_order_relaxed);
    if (handle == 0) return 0;
    return platform::smcService().close(handle);
}

int32_t smc_read(const char* key, char* typeOut, uint32_t* sizeOut, uint8_t* bytesOut) {
    const uint32_t code = keyCode(key);
    SMCKeyInfo info;
    if (const int32_t status = keyinfo(code, &info); status != 0) return status;

    uint8_t request[size] = {};
    uint8_t reply[size] = {};
    store32(request, keyOffset, code);
    store32(request, dataSizeOffset, info.size);
    request[commandOffset] = readKey;
    if (const int32_t status = call(request, reply); status != 0) return status;

    // Outputs are written only after both calls have succeeded, which keeps them untouched on
    // failure.
    putCode(typeOut, info.type);
    *sizeOut = std::min<uint32_t>(info.size, maxBytes);
    std::memcpy(bytesOut, reply + bytesOffset, maxBytes);
    return 0;
}

int32_t smc_write(const char* key, const uint8_t* data, uint32_t length) {
    const uint32_t code = keyCode(key);
    SMCKeyInfo info;
    if (const int32_t status = keyinfo(code, &info); status != 0) return status;
    // Checked after the key information, so a missing key reports its own status and not -2. The
    // limit also keeps the copy below inside the record's value area.
    if (length > maxBytes || length != info.size) return -2;

    uint8_t request[size] = {};
    uint8_t reply[size] = {};
    store32(request, keyOffset, code);
    store32(request, dataSizeOffset, length);
    request[commandOffset] = writeKey;
    if (length > 0) std::memcpy(request + bytesOffset, data, length);
    return call(request, reply);
}

uint32_t smc_key_count() {
    char type[5];
    uint32_t valueSize = 0;
    uint8_t bytes[maxBytes];
    if (smc_read("#KEY", type, &valueSize, bytes) != 0) return 0;
    // smc_read fills all 32 bytes, so these four are defined even if the key reports a smaller
    // size.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

int32_t smc_key_at(uint32_t index, char* out) {
    uint8_t request[size] = {};
    uint8_t reply[size] = {};
    request[commandOffset] = keyAtIndex;
    store32(request, indexOffset, index);
    const int32_t status = call(request, reply);
    if (status == 0) putCode(out, load32(reply, keyOffset));
    return status;
}

void smc_ask_again() {
    std::lock_guard guard(silenceMutex);
    silence.askAgain();
}
