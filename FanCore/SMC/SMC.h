#pragma once

#include "FanCore/SMC/SMCError.h"
#include "FanCore/SMC/SMCValue.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The process's access to the SMC: keys named by text (only the first four
/// bytes reach the SMC), numbers decoded and encoded by each key's own type,
/// every failure an SMCError. Creating one opens the process-wide connection
/// and destroying one closes it, so a process keeps a single SMC (the fan
/// controller's). Key information is never cached: every read asks the SMC
/// for the key's size and type again.
class SMC {
  public:
    /// Throws SMCError::open when the SMC cannot be opened.
    SMC();
    ~SMC();
    SMC(const SMC&) = delete;
    SMC& operator=(const SMC&) = delete;

    /// The key's value: its type with blanks trimmed and its bytes.
    SMCValue read(std::string_view key);
    void write(std::string_view key, std::span<const uint8_t> bytes);
    /// The key's value as a number by its type (flt of 4 bytes, ui8, ui16,
    /// ui32, fpe2, sp78); any other type fails with SMCError::type.
    double number(std::string_view key);
    /// Reads the key to learn its type, then writes `value` encoded by it (flt,
    /// ui8, fpe2); any other type fails with SMCError::type and writes nothing.
    void writeNumber(std::string_view key, double value);
    /// Every key in index order; indexes that cannot be read are skipped, and
    /// an unreadable count gives an empty list. One SMC call per key.
    std::vector<std::string> allKeys();

    /// Lets the next call ask even an SMC that has stopped answering, whose
    /// calls otherwise fail at once for a while (SMCTransport.h).
    void askAgain();

    /// `read` and `number` for readings that may be missing: absent instead of
    /// any failure.
    std::optional<SMCValue> readIfPresent(std::string_view key);
    std::optional<double> numberIfPresent(std::string_view key);
};
