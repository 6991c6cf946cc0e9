#pragma once

#include <cstdint>

// The transport to the SMC's user client: one process-wide connection and
// fixed 80-byte parameter records built on the stack, so no call allocates.
// Keys are texts of which only the first four bytes count. Every routine but
// smc_key_count answers a status: 0 for success, -1 when there is no SMC
// service, -2 for a write of the wrong length, the platform's non-zero status,
// or the SMC's result byte (1-255). Nothing here locks but the silence
// guard: callers on several threads serialise whole sequences themselves.
//
// An SMC that stops answering does not hold its callers call after call:
// once no call has been answered for a few seconds, calls fail at once with
// platform::notResponding, except one now and then that asks again
// (SilenceGuard).

/// Opens the connection; 0 without any other effect while it is open.
int32_t smc_open();

/// Closes the connection and answers the platform's status; 0 without a
/// platform call when it is not open.
int32_t smc_close();

/// Reads `key`: `typeOut` (5 bytes) receives the four type characters and a
/// NUL, `sizeOut` the key's size capped at 32, `bytesOut` (32 bytes) all 32
/// value bytes of the reply. On failure the outputs are left untouched.
int32_t smc_read(const char* key, char* typeOut, uint32_t* sizeOut, uint8_t* bytesOut);

/// Writes the `length` bytes at `data` to `key`; -2 when `length` is above 32
/// or differs from the key's size.
int32_t smc_write(const char* key, const uint8_t* data, uint32_t length);

/// The number of keys ("#KEY" read big-endian); 0 when it cannot be read.
uint32_t smc_key_count();

/// The key at `index`: `out` (5 bytes) receives its four characters and a NUL.
int32_t smc_key_at(uint32_t index, char* out);

/// Lets the next call ask the SMC even while it is silent: a hand-back must
/// be tried whenever there is a chance of it landing.
void smc_ask_again();
