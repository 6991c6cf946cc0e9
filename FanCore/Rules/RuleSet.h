#pragma once

#include "FanCore/Control/Settings.h"
#include "FanCore/Rules/ProgramHold.h"
#include "FanCore/Rules/Rule.h"

#include <optional>
#include <string>
#include <vector>

/// What the rules are matched against at one moment.
struct RuleReadings {
    /// On mains power; absent when the platform cannot tell (then no power
    /// condition holds).
    std::optional<bool> plugged;
    LocalTime local;
    /// Which named programs are running, or were within the hold.
    const ProgramHold* programs = nullptr;
    /// Now on the monotonic clock, for the hold.
    Moment now;
};

/// The settings the fans follow at one moment, and the rule behind them.
struct InForce {
    /// Validated, without kept keys.
    Settings settings;
    /// The rule's short text; absent when the user's own choice decides.
    std::optional<std::string> rule;
    /// The rule's number in the file, from 1.
    std::optional<size_t> number;
};

/// The rules of a settings file, read once per change of the file: the ones
/// that can be used, in order, and a note for each that cannot.
struct RuleSet {
    struct Entry {
        /// The rule's place in the file's list, from 1 (skipped ones count).
        size_t number;
        Rule rule;
    };

    std::vector<Entry> rules;
    /// "rule 2 skipped: unknown mode \"turbo\"", one per rule left out.
    std::vector<std::string> notes;

    /// The "rules" value kept in `user` (absent or null: no rules).
    static RuleSet of(const Settings& user);

    /// Whether `user` holds any rule, usable or not.
    static bool anyIn(const Settings& user);

    /// Whether any rule reads the local time, and so it must be worked out.
    bool readsClock() const;
    /// The program names the rules look for.
    std::vector<std::string> programs() const;

    /// The first rule whose conditions all hold; null when none does.
    const Entry* firstMatch(const RuleReadings& now) const;

    /// The settings in force: `user`'s own while a heat test's label is in
    /// them (the test measures its own setting), otherwise the first
    /// matching rule's effect over them, or they themselves.
    InForce inForce(const Settings& user, const RuleReadings& now) const;

    /// The number of the rule whose short text is `rule` (the status file's
    /// rule in force): the first usable one with that text.
    std::optional<size_t> numberOf(const std::string& rule) const;
};
