/*
 * Clients and physics meet in the SMC key table: a client writes fan modes and targets there, a
 * tick reads them back as fan commands, steps the physics with them and publishes the new readings
 * into the same table. Control commands change the state beside the table, such as pins, stalled
 * fans and load scripts, and the tick picks that up. The public methods take mutex_, while the
 * private helpers expect it to be held already. The ticker supplies the time from its own thread,
 * passing the measured interval and the host's last known CPU share.
 */
#include "vmac/VirtualMac.h"

#include "FanCore/SMC/SMCRecord.h"
#include "FanCore/Text/Number.h"
#include "vmac/HostLoad.h"

#include <chrono>
#include <cmath>

namespace vmac {

namespace {

// Indexed by the pressure level itself, 0 to 4, so the order matters: level 2 reads "heavy".
const char* pressureNames[] = {"nominal", "moderate", "heavy", "trapping", "sleeping"};

} // namespace

// The model is kept by reference and must outlive this object. One stall flag per fan starts as
// false, so stalled_ has the same length as model.fans.
VirtualMac::VirtualMac(const Model& model, uint64_t seed, Realism realism)
    : model_(model), physics_(model, seed, realism), stalled_(model.fans.size(), false) {
    // The table is filled before the filter and the hook are set, so neither of them can see these
    // first values.
    populate(model, table_);
    // A server runs for days: nothing may grow with every write.
    table_.recordWrites(false);
    // Both run with the table's lock held, inside smcCall and so under mutex_.
    table_.setWriteFilter(
        [this](std::string_view key, const std::vector<uint8_t>& bytes) -> uint8_t {
            // Zero lets the write pass. On a Mac with the flag key, {1} to fan 0's mode key is
            // refused while fanTest_ is 0, but {0} passes. Target keys match no mode key below and
            // pass too.
            if (!model_.hasFtst || fanTest_ != 0 || bytes.empty() || bytes[0] == 0) return 0;
            // Without the fan test flag the firmware keeps the fans: a mode write
            // that asks for manual control is refused; one back to automatic is not.
            for (size_t i = 0; i < model_.fans.size(); ++i) {
                if (key == modeKey(model_, i)) return refusedWrite;
            }
            return 0;
        });
    // The copy in fanTest_ is what the filter tests. Clearing the flag closes the gate for later
    // manual writes but does not put a fan already in manual mode back to automatic.
    table_.setWriteHook([this](std::string_view key, const std::vector<uint8_t>& bytes) {
        if (key == "Ftst" && !bytes.empty()) fanTest_ = bytes[0];
    });
    // Fills in the sensor and fan readings before the first tick. No lock is needed, as no other
    // thread can know the object yet.
    publish(fanCommands());
}

int32_t VirtualMac::smcOpen(uint32_t* connection) {
    std::lock_guard guard(mutex_);
    return table_.open(connection);
}

int32_t VirtualMac::smcCall(const uint8_t* request, uint8_t* reply, bool privileged) {
    // Only the write command needs root; other commands go on to the table. The refusal is the
    // status of the call itself, so the reply is left untouched.
    if (!privileged && request[smcrecord::commandOffset] == smcrecord::writeKey)
        return notPrivileged;
    std::lock_guard guard(mutex_);
    return table_.call(1, request, reply);
}

int32_t VirtualMac::smcClose(uint32_t connection) {
    std::lock_guard guard(mutex_);
    return table_.close(connection);
}

// Turns what clients wrote into the table into physics input. Except in the constructor, the
// caller must hold mutex_.
std::vector<FanCommand> VirtualMac::fanCommands() const {
    std::vector<FanCommand> commands(model_.fans.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        // Only exactly 1 counts as manual; a missing mode key compares unequal and so means
        // automatic. A missing target becomes NAN instead of a speed of 0.
        commands[i].manual = table_.number(modeKey(model_, i)) == 1.0;
        commands[i].target = table_.number(fanKey(i, "Tg")).value_or(NAN);
        commands[i].stalled = stalled_[i];
    }
    return commands;
}

void VirtualMac::tick(double dt, double busy) {
    std::lock_guard guard(mutex_);
    PhysicsInputs inputs;
    inputs.busy = busy;
    inputs.gpu = gpu_.value_or(0) / 100;
    if (!script_.empty()) {
        // The step is picked before the script's time moves on, so it covers the interval that
        // starts now. Percent becomes a share here: 75 gives 0.75.
        const LoadStep& now = scriptStep();
        inputs.busy = now.cpu / 100;
        inputs.gpu = now.gpu / 100;
        if (dt > 0) {
            scriptTime_ += dt;
            // One CPU's counters at 100 ticks a second.
            busyTicks_ += inputs.busy * dt * 100;
            // Busy and idle together grow by dt * 100. With 75 % busy and dt 0.1 that is 7.5 and
            // 2.5; the sums are doubles, so such halves are not lost between ticks.
            idleTicks_ += (1 - inputs.busy) * dt * 100;
        }
    }
    inputs.pinned = pinnedTemp_;
    inputs.fans = fanCommands();
    physics_.step(inputs, dt);
    if (dt > 0) uptime_ += dt;
    // Publishes with the same commands the step used, so a fan's mode is the same for its physics
    // and its target key.
    publish(inputs.fans);
}

// Expects one command per fan, in the model's order. A manual fan's target is left as it is, since
// overwriting it would lose the client's request before the next tick reads it.
void VirtualMac::publish(const std::vector<FanCommand>& commands) {
    const auto& chips = physics_.chipTemps();
    for (size_t i = 0; i < chips.size(); ++i)
        table_.setNumber(model_.chipSensors[i].key, chips[i]);
    const auto board = physics_.boardTemps();
    for (size_t i = 0; i < board.size(); ++i)
        table_.setNumber(model_.boardSensors[i].key, board[i]);
    for (size_t i = 0; i < model_.fans.size(); ++i) {
        table_.setNumber(fanKey(i, "Ac"), physics_.fanSpeed(i));
        // In automatic mode the target key shows what the firmware aims for.
        if (!commands[i].manual) table_.setNumber(fanKey(i, "Tg"), physics_.firmwareTarget(i));
    }
    table_.setNumber(powerKey, physics_.power());
    table_.setNumber(uptimeKey, std::floor(uptime_));
}

int VirtualMac::pressure() const {
    std::lock_guard guard(mutex_);
    return pinnedPressure_.value_or(physics_.pressure());
}

double VirtualMac::gpuBusy() const {
    std::lock_guard guard(mutex_);
    if (!script_.empty()) return scriptStep().gpu;
    return gpu_.value_or(0);
}

// The cast cuts the time to whole seconds before the remainder wraps it: with three steps, 4.2 s
// gives 4 % 3, step 1. An empty script would divide by zero, so callers test for that first.
const LoadStep& VirtualMac::scriptStep() const {
    // Ten ticks of 0.1 s add up to a hair under a second.
    return script_[size_t(scriptTime_ + 1e-6) % script_.size()];
}

// Only the script's clock restarts. The tick counters run on from their old values, so a reader
// taking differences sees no jump back to zero.
void VirtualMac::runScript(std::vector<LoadStep> script) {
    std::lock_guard guard(mutex_);
    script_ = std::move(script);
    scriptTime_ = 0;
}

// All busy time is reported as user time. The step through uint64_t matters: converting a double
// too large for 32 bits straight to uint32_t is undefined, while the integer cut wraps, so
// 4294967301 reads as 5.
std::optional<std::array<uint32_t, 4>> VirtualMac::cpuTicks() const {
    std::lock_guard guard(mutex_);
    if (script_.empty()) return std::nullopt;
    // Cut to 32 bits as the Mac's counters are, so they wrap as theirs do.
    return std::array<uint32_t, 4>{uint32_t(uint64_t(busyTicks_)), 0,
                                   uint32_t(uint64_t(idleTicks_)), 0};
}

std::optional<std::string> VirtualMac::powerSource() const {
    std::lock_guard guard(mutex_);
    switch (power_) {
    case PowerSource::ac:
        return "AC Power";
    case PowerSource::battery:
        return "Battery Power";
    case PowerSource::none:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> VirtualMac::number(std::string_view key) const {
    std::lock_guard guard(mutex_);
    return table_.number(key);
}

double VirtualMac::hottest() const {
    std::lock_guard guard(mutex_);
    return physics_.hottest();
}

// Holds mutex_ throughout, so it must not call the public methods that lock it again, such as
// runScript; std::mutex is not recursive.
std::pair<bool, std::string> VirtualMac::apply(const Command& command) {
    std::lock_guard guard(mutex_);
    switch (command.kind) {
    case Command::Kind::temp:
        pinnedTemp_ = command.value;
        // Pinning shows at once, so the caller can read it right after.
        physics_.pin(pinnedTemp_);
        publish(fanCommands());
        if (!pinnedTemp_) return {true, "chip sensors follow the model"};
        return {true, "chip sensors pinned at " + text::shortest(*pinnedTemp_) + " °C"};
    case Command::Kind::refuseWrites:
        table_.refuseWrites(command.on ? refusedWrite : 0);
        return {true, command.on ? "SMC writes refused" : "SMC writes accepted"};
    case Command::Kind::stall:
        if (command.fan >= stalled_.size()) {
            return {false, text::format("no fan %zu on %s (it has %zu)", command.fan,
                                        model_.id.c_str(), stalled_.size())};
        }
        // Nothing is published here: the fan's speed starts to change with the next tick.
        stalled_[command.fan] = command.on;
        return {true,
                text::format(command.on ? "fan %zu stalled" : "fan %zu turns again", command.fan)};
    case Command::Kind::power:
        power_ = command.power;
        return {true, command.power == PowerSource::ac        ? "power source AC Power"
                      : command.power == PowerSource::battery ? "power source Battery Power"
                                                              : "power source unknown"};
    case Command::Kind::pressure:
        if (!command.value) {
            pinnedPressure_.reset();
            return {true, "thermal pressure follows the temperature"};
        }
        pinnedPressure_ = int(*command.value);
        return {true, text::format("thermal pressure pinned at %d (%s)", *pinnedPressure_,
                                   pressureNames[*pinnedPressure_])};
    case Command::Kind::gpu:
        // Stored in percent and divided by 100 in tick. While a script runs, its own GPU value
        // takes precedence.
        gpu_ = command.value;
        if (!gpu_) return {true, "GPU free"};
        return {true, "GPU busy " + text::shortest(*gpu_) + " %"};
    case Command::Kind::load:
        switch (command.load) {
        case LoadAction::begin:
            staged_.clear();
            return {true, "load script begun"};
        case LoadAction::add:
            // Steps gather apart from script_, so a long script can arrive in several commands
            // while the current one keeps running. One step lasts one second, hence the size is
            // given in seconds.
            staged_.insert(staged_.end(), command.steps.begin(), command.steps.end());
            return {true, text::format("load script of %zu s so far", staged_.size())};
        case LoadAction::start:
            if (staged_.empty()) return {false, "no load script to start (load begin, load add)"};
            script_ = std::move(staged_);
            // A moved-from vector has no promised content; clearing it makes a second start
            // without new steps fail.
            staged_.clear();
            scriptTime_ = 0;
            return {true, text::format("load script of %zu s running, repeating", script_.size())};
        case LoadAction::free:
            script_.clear();
            return {true, "load follows the host"};
        }
        break;
    case Command::Kind::sleep:
    case Command::Kind::wake:
        break;
    }
    return {false, "sleep and wake go through the server"};
}

Ticker::Ticker(VirtualMac& mac, HostLoad& load) : mac_(mac), load_(load) {
    // The thread starts in the body, when all the members it uses have been initialised.
    thread_ = std::thread([this] { run(); });
}

Ticker::~Ticker() {
    {
        // Setting the flag under the mutex keeps the wake-up from slipping in between the thread's
        // test of it and its wait. The join then ensures that the thread has left before the
        // members go.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Ticker::run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(100);
    load_.sample(); // the first sample only primes the counters
    double busy = 0;
    auto last = Clock::now();
    auto next = last + period;
    std::unique_lock lock(mutex_);
    // Wakes at the deadline to do a tick, or ends once stopping_ is set. The lock is released only
    // while waiting, so the destructor waits for a tick in progress.
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        const auto now = Clock::now();
        // Ticks with no new CPU tick keep the last share.
        if (const auto share = load_.sample()) busy = *share;
        // Passes the measured time, not the nominal 100 ms, so late wake-ups do not slow the model
        // down. After a stall the whole gap arrives as one large step.
        mac_.tick(std::chrono::duration<double>(now - last).count(), busy);
        last = now;
        // Counting from the deadline, not from now, stops small delays adding up: a tick at 103 ms
        // is still followed by one due at 200 ms.
        next += period;
        // After a long stall (a suspended process) go on from now instead of
        // catching up with a burst of ticks.
        if (next < now) next = now + period;
    }
}

} // namespace vmac
