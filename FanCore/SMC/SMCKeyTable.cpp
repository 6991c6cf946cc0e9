/*
 * Answers command records from an in-memory table, and lets its owner steer and observe the
 * traffic. entries_ holds the values and order_ the index order; both use the same four-byte names
 * and must change together. Public methods lock mutex_ directly or through set and get, while the
 * Locked helpers expect it held, as the mutex is not recursive. A call passes the counters, the
 * forced failure, then the command and key checks; a write must also pass the length check, the
 * refusal code and the filter before it is stored, recorded and handed to the hook.
 */
#include "FanCore/SMC/SMCKeyTable.h"

#include "FanCore/SMC/SMCRecord.h"

#include <algorithm>
#include <cmath>

using namespace smcrecord;

namespace {

// Pads with NULs because fourCC and fourCCText do the same to a short key in a request: "ab"
// becomes 61 62 00 00 both ways. Blank padding, as types get, would make call miss the entry.
std::string keyText(std::string_view key) {
    std::string text(key.substr(0, 4));
    text.resize(4, '\0');
    return text;
}

std::string paddedType(std::string_view type) {
    std::string text(type.substr(0, 4));
    text.resize(4, ' ');
    return text;
}

} // namespace

SMCKeyTable::SMCKeyTable() = default;

void SMCKeyTable::setLocked(std::string_view key, std::string_view type,
                            std::vector<uint8_t> bytes) {
    // A reply has room for 32 value bytes, from offset 48 to the record's end at 80.
    if (bytes.size() > maxBytes) bytes.resize(maxBytes);
    const std::string name = keyText(key);
    // An existing key keeps its attributes and its place in the index order; only a new name is
    // appended.
    auto [it, added] = entries_.try_emplace(name);
    if (added) order_.push_back(name);
    it->second.type = paddedType(type);
    it->second.bytes = std::move(bytes);
    if (added) refreshCountLocked();
}

void SMCKeyTable::refreshCountLocked() {
    // Without addKeyCount, "#KEY" is an ordinary key here and its bytes stay as set.
    if (!counting_) return;
    auto it = entries_.find("#KEY");
    if (it != entries_.end()) it->second.bytes = smcvalue::ui32(uint32_t(order_.size()));
}

void SMCKeyTable::set(std::string_view key, std::string_view type, std::vector<uint8_t> bytes) {
    std::lock_guard guard(mutex_);
    setLocked(key, type, std::move(bytes));
}

void SMCKeyTable::setFlt(std::string_view key, float value) {
    set(key, "flt ", smcvalue::flt(value));
}
void SMCKeyTable::setUI8(std::string_view key, uint8_t value) {
    set(key, "ui8 ", {value});
}
void SMCKeyTable::setUI16(std::string_view key, uint16_t value) {
    set(key, "ui16", smcvalue::ui16(value));
}
void SMCKeyTable::setUI32(std::string_view key, uint32_t value) {
    set(key, "ui32", smcvalue::ui32(value));
}
void SMCKeyTable::setFPE2(std::string_view key, double value) {
    set(key, "fpe2", smcvalue::fpe2(value));
}
void SMCKeyTable::setSP78(std::string_view key, double value) {
    set(key, "sp78", smcvalue::sp78(value));
}

void SMCKeyTable::addKeyCount() {
    std::lock_guard guard(mutex_);
    counting_ = true;
    setLocked("#KEY", "ui32", smcvalue::ui32(0));
    // Needed when "#KEY" already existed: setLocked refreshes only for a new key and would leave
    // the 0 just stored.
    refreshCountLocked();
}

void SMCKeyTable::remove(std::string_view key) {
    std::lock_guard guard(mutex_);
    const std::string name = keyText(key);
    if (entries_.erase(name) == 0) return;
    // The search cannot miss, because a name in entries_ is also in order_. Later keys move down
    // one index.
    order_.erase(std::find(order_.begin(), order_.end(), name));
    refreshCountLocked();
}

std::optional<SMCKeyTable::Entry> SMCKeyTable::get(std::string_view key) const {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(keyText(key));
    if (it == entries_.end()) return std::nullopt;
    // Returns a copy, so the caller can use it after the lock is released.
    return it->second;
}

std::optional<double> SMCKeyTable::number(std::string_view key) const {
    auto entry = get(key);
    if (!entry) return std::nullopt;
    return smcvalue::decode(entry->type, entry->bytes);
}

// Changes the value from the owner's side: the refusal code, filter, hook and write record apply
// only to writes that arrive through call.
bool SMCKeyTable::setNumber(std::string_view key, double value) {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(keyText(key));
    if (it == entries_.end()) return false;
    // No integer encoding holds NaN, and converting it would be undefined.
    if (std::isnan(value)) return false;
    const std::string type = smcvalue::trimmedType(it->second.type);
    std::vector<uint8_t> bytes;
    if (type == "flt") {
        bytes = smcvalue::flt(float(value));
    } else if (type == "ui8") {
        // Clamping comes before the cast because converting an out-of-range double is undefined:
        // 300 is stored as 255, -1 as 0, and a fraction is dropped.
        bytes = {uint8_t(std::clamp(value, 0.0, 255.0))};
    } else if (type == "ui16") {
        bytes = smcvalue::ui16(uint16_t(std::clamp(value, 0.0, 65535.0)));
    } else if (type == "ui32") {
        bytes = smcvalue::ui32(uint32_t(std::clamp(value, 0.0, 4294967295.0)));
    } else if (type == "fpe2") {
        bytes = smcvalue::fpe2(value);
    } else if (type == "sp78") {
        bytes = smcvalue::sp78(value);
    } else {
        return false;
    }
    it->second.bytes = std::move(bytes);
    return true;
}

std::vector<std::string> SMCKeyTable::keys() const {
    std::lock_guard guard(mutex_);
    return order_;
}

void SMCKeyTable::refuseWrites(uint8_t code) {
    std::lock_guard guard(mutex_);
    refuseCode_ = code;
}

void SMCKeyTable::setWriteFilter(WriteFilter filter) {
    std::lock_guard guard(mutex_);
    filter_ = std::move(filter);
}

void SMCKeyTable::setWriteHook(WriteHook hook) {
    std::lock_guard guard(mutex_);
    hook_ = std::move(hook);
}

void SMCKeyTable::failOpen(int32_t status) {
    std::lock_guard guard(mutex_);
    openStatus_ = status;
}

void SMCKeyTable::failCalls(int32_t status) {
    std::lock_guard guard(mutex_);
    callStatus_ = status;
}

size_t SMCKeyTable::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

size_t SMCKeyTable::calls(uint8_t command) const {
    std::lock_guard guard(mutex_);
    return commandCalls_[command];
}

size_t SMCKeyTable::opens() const {
    std::lock_guard guard(mutex_);
    return opens_;
}

size_t SMCKeyTable::closes() const {
    std::lock_guard guard(mutex_);
    return closes_;
}

void SMCKeyTable::resetCounts() {
    std::lock_guard guard(mutex_);
    // Recorded writes are not counters and stay until clearWrites.
    calls_ = opens_ = closes_ = 0;
    std::fill(std::begin(commandCalls_), std::end(commandCalls_), 0);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> SMCKeyTable::writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

void SMCKeyTable::clearWrites() {
    std::lock_guard guard(mutex_);
    writes_.clear();
}

void SMCKeyTable::recordWrites(bool on) {
    std::lock_guard guard(mutex_);
    recording_ = on;
}

int32_t SMCKeyTable::open(uint32_t* connection) {
    std::lock_guard guard(mutex_);
    // Failed opens count too, and leave the caller's connection number untouched.
    ++opens_;
    if (openStatus_ != 0) return openStatus_;
    *connection = 1;
    return 0;
}

int32_t SMCKeyTable::close(uint32_t) {
    std::lock_guard guard(mutex_);
    ++closes_;
    return 0;
}

int32_t SMCKeyTable::call(uint32_t, const uint8_t* request, uint8_t* reply) {
    std::lock_guard guard(mutex_);
    // Counted before the forced failure below, so failed calls show in the totals. That failure
    // returns without touching the reply.
    ++calls_;
    const uint8_t command = request[commandOffset];
    ++commandCalls_[command];
    if (callStatus_ != 0) return callStatus_;

    // The request is still read after this, so the two records must not share memory.
    std::fill(reply, reply + size, 0);
    // The SMC's result travels in the reply, while the returned 0 says only that the call itself
    // went through.
    const auto answer = [&](uint8_t result) {
        reply[resultOffset] = result;
        return 0;
    };
    const std::string key = fourCCText(load32(request, keyOffset));

    // Handled before the lookup, since this command names an index and no key. With two keys,
    // indexes 0 and 1 are valid.
    if (command == keyAtIndex) {
        const uint32_t index = load32(request, indexOffset);
        if (index >= order_.size()) return answer(indexOutOfRange);
        store32(reply, keyOffset, fourCC(order_[index]));
        return answer(success);
    }

    auto it = entries_.find(key);
    // Tested before the missing key, so an unknown command answers badCommand whether or not the
    // key exists.
    if (command != keyInfo && command != readKey && command != writeKey) return answer(badCommand);
    if (it == entries_.end()) return answer(keyNotFound);
    Entry& entry = it->second;
    store32(reply, keyOffset, fourCC(key));

    switch (command) {
    case keyInfo:
        store32(reply, dataSizeOffset, uint32_t(entry.bytes.size()));
        store32(reply, dataTypeOffset, fourCC(entry.type));
        reply[attributesOffset] = entry.attributes;
        return answer(success);
    case readKey: {
        // The reply carries the stored size; the size in a read request is not consulted.
        const size_t count = std::min<size_t>(entry.bytes.size(), maxBytes);
        std::copy_n(entry.bytes.begin(), count, reply + bytesOffset);
        return answer(success);
    }
    default: { // writeKey
        const uint32_t length = load32(request, dataSizeOffset);
        // The equality also bounds the copy below: stored values have at most 32 bytes, so a
        // longer length never reaches it.
        if (length != entry.bytes.size()) return answer(badArgument);
        std::vector<uint8_t> bytes(request + bytesOffset, request + bytesOffset + length);
        // Takes precedence over the filter, which is not asked while a refusal code is set.
        if (refuseCode_ != 0) return answer(refuseCode_);
        if (filter_) {
            if (const uint8_t code = filter_(key, bytes); code != 0) return answer(code);
        }
        entry.bytes = bytes;
        // Turning recording off affects only this list; the hook still runs.
        if (recording_) writes_.emplace_back(key, bytes);
        if (hook_) hook_(key, bytes);
        return answer(success);
    }
    }
}
