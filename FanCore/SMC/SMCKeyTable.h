#pragma once

#include "FanCore/Platform/SMCService.h"
#include "FanCore/SMC/SMCValue.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// An SMC held in memory: a table of keys that answers the user client's
/// commands 5 (read), 6 (write), 8 (key at index) and 9 (key information)
/// with the SMC's result codes. Tests put it in place of the platform's
/// service; the virtual Mac serves one over its socket. Thread-safe.
class SMCKeyTable final : public platform::SMCService {
  public:
    struct Entry {
        std::string type;           // four characters, blank-padded ("flt ", "ui8 ")
        std::vector<uint8_t> bytes; // the value, as many bytes as the key's size (at most 32)
        uint8_t attributes = 0xD0;
    };

    /// Decides whether a write is accepted: answers 0 to accept, or the result
    /// code to refuse it with. Called with the table's lock held.
    using WriteFilter =
        std::function<uint8_t(std::string_view key, const std::vector<uint8_t>& bytes)>;

    /// Called after an accepted write, with the table's lock held; it must not
    /// call back into the table.
    using WriteHook = std::function<void(std::string_view key, const std::vector<uint8_t>& bytes)>;

    SMCKeyTable();

    /// Adds a key at the end of the index order, or replaces its type and
    /// value in place. Keeps a "#KEY" entry, when there is one, equal to the
    /// number of keys.
    void set(std::string_view key, std::string_view type, std::vector<uint8_t> bytes);
    void setFlt(std::string_view key, float value);
    void setUI8(std::string_view key, uint8_t value);
    void setUI16(std::string_view key, uint16_t value);
    void setUI32(std::string_view key, uint32_t value);
    void setFPE2(std::string_view key, double value);
    void setSP78(std::string_view key, double value);
    /// Adds "#KEY", which from then on counts every key, itself included.
    void addKeyCount();
    void remove(std::string_view key);

    std::optional<Entry> get(std::string_view key) const;
    /// A value decoded from its own type (flt, ui8, ui16, ui32, fpe2, sp78).
    std::optional<double> number(std::string_view key) const;
    /// Updates the value of an existing key from a number, encoded by the
    /// key's own type; false when the key is missing, its type unknown or the
    /// value NaN.
    bool setNumber(std::string_view key, double value);
    std::vector<std::string> keys() const;

    /// Every write refused with `code` (0 accepts again).
    void refuseWrites(uint8_t code);
    void setWriteFilter(WriteFilter filter);
    void setWriteHook(WriteHook hook);
    /// Makes `open` fail with `status` (0 opens again).
    void failOpen(int32_t status);
    /// Makes every call fail with the platform status `status` (0 answers again).
    void failCalls(int32_t status);

    /// Calls served since creation or the last resetCounts: all of them, and
    /// those of one command.
    size_t calls() const;
    size_t calls(uint8_t command) const;
    size_t opens() const;
    size_t closes() const;
    void resetCounts();
    /// Accepted writes in order: key and bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> writes() const;
    void clearWrites();
    /// Whether accepted writes are kept for writes() (on at creation; a long-running
    /// server turns it off).
    void recordWrites(bool on);

    int32_t open(uint32_t* connection) override;
    int32_t call(uint32_t connection, const uint8_t* request, uint8_t* reply) override;
    int32_t close(uint32_t connection) override;

  private:
    void setLocked(std::string_view key, std::string_view type, std::vector<uint8_t> bytes);
    void refreshCountLocked();

    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::unordered_map<std::string, Entry> entries_;
    bool counting_ = false;
    uint8_t refuseCode_ = 0;
    WriteFilter filter_;
    WriteHook hook_;
    int32_t openStatus_ = 0;
    int32_t callStatus_ = 0;
    size_t calls_ = 0;
    size_t commandCalls_[256] = {};
    size_t opens_ = 0;
    size_t closes_ = 0;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> writes_;
    bool recording_ = true;
};
