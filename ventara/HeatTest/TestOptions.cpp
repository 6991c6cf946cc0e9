/*
 * Turns the heat test's arguments into options in layers: the constructor takes a seed from the
 * clock, --quick changes several defaults, and the named options then override single fields.
 * parsed() stops at the first option that does not read and answers its message, leaving later
 * ones unchecked; parse() passes that message to fail() with status 2. List options go through
 * pieces() and each(), which take a list whole or refuse it.
 */
#include "ventara/HeatTest/TestOptions.h"

#include "FanCore/Text/Number.h"
#include "ventara/Console/Console.h"
#include "ventara/HeatTest/Workload.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

namespace {

// A list option's pieces: split at every comma, empty pieces dropped, each
// trimmed of spaces and tabs (a piece of blanks alone stays, empty, and fails).
std::vector<std::string> pieces(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    // Without a further comma, `comma` is the list's size and `start` then passes it, which ends
    // the loop. "a, b,," has size 6: the pieces start at 0, 2, 5 and 6, the last two are empty and
    // dropped, and start 7 ends it with "a" and "b".
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        std::string_view piece = list.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        const size_t first = piece.find_first_not_of(" \t");
        piece = first == std::string_view::npos
                    ? std::string_view()
                    : piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
        out.emplace_back(piece);
    }
    return out;
}

// Every piece of a list option read by `read` (which answers an optional);
// absent when the list has no piece or one piece does not read.
template <class Read>
auto each(std::string_view list, Read read) -> std::optional<
    std::vector<typename std::invoke_result_t<Read, const std::string&>::value_type>> {
    std::vector<typename std::invoke_result_t<Read, const std::string&>::value_type> out;
    for (const std::string& piece : pieces(list)) {
        auto value = read(piece);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
    }
    // A list such as "," has no piece and is refused, so an accepted list is never empty.
    // Duplicates stay: "cpu,cpu" gives two entries.
    if (out.empty()) return std::nullopt;
    return out;
}

std::string joinedKinds() {
    std::string out;
    for (std::string_view kind : Workload::kinds)
        out.append(out.empty() ? "" : ",").append(kind);
    return out;
}

// `text` as a number from `low` to `high`; absent for NaN. "-0" reads as 0,
// so no negative zero reaches a label or a file.
std::optional<double> numberWithin(std::string_view text, double low, double high) {
    const auto value = text::number(text);
    // Negated as a whole because both comparisons are false for NaN; testing for below `low` or
    // above `high` would let it through.
    if (!value || !(*value >= low && *value <= high)) return std::nullopt;
    return *value + 0.0;
}

} // namespace

TestOptions::TestOptions() {
    // The wall clock only seeds the shuffle here; it times nothing.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which is raised to 0 before the cast, as it
    // would otherwise wrap to a huge number.
    seed = static_cast<uint64_t>(
        std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count(), 0));
}

std::variant<TestOptions, std::string> TestOptions::parsed(const std::vector<std::string>& args) {
    TestOptions o;
    // Applied before the named options wherever it stands among the arguments, so "--seconds 60
    // --quick" still runs 60 seconds, with the other quick values kept.
    if (std::find(args.begin(), args.end(), "--quick") != args.end()) {
        o.modes = {Mode::balanced, Mode::max};
        o.repeats = 1;
        o.seconds = 30;
        o.idleMax = o.coolMax = 120;
    }

    if (const auto value = option("--workloads", args)) {
        auto kinds = each(*value, [](const std::string& piece) -> std::optional<std::string> {
            const bool known = std::find(Workload::kinds.begin(), Workload::kinds.end(), piece) !=
                               Workload::kinds.end();
            if (!known) return std::nullopt;
            return piece;
        });
        if (!kinds) return "--workloads: pick from " + joinedKinds();
        o.workloads = std::move(*kinds);
    }

    if (const auto value = option("--modes", args)) {
        auto chosen = each(*value, [](const std::string& piece) -> std::optional<Mode> {
            const auto mode = modes::fromRawValue(piece);
            // custom is refused although it is a mode, which is why the message below leaves it
            // out.
            if (mode == Mode::custom) return std::nullopt;
            return mode;
        });
        if (!chosen) return "--modes: pick from auto,quiet,balanced,performance,max";
        o.modes = std::move(*chosen);
    }

    if (const auto value = option("--floors", args)) {
        auto floors =
            each(*value, [](const std::string& piece) { return numberWithin(piece, 0, 100); });
        if (!floors) return "--floors: percents 0-100";
        o.floors = std::move(*floors);
    }

    if (const auto value = option("--repeats", args)) {
        const auto repeats = text::integer(*value);
        // The range is checked before the cast to int, so the cast cannot change the number.
        if (!repeats || *repeats < 1 || *repeats > 5) return "--repeats: 1-5";
        o.repeats = static_cast<int>(*repeats);
    }

    if (const auto value = option("--seconds", args)) {
        const auto seconds = text::integer(*value);
        if (!seconds || *seconds < 20 || *seconds > 600) return "--seconds: 20-600";
        o.seconds = static_cast<int>(*seconds);
    }

    if (const auto value = option("--room", args)) {
        const auto room = numberWithin(*value, 0, 45);
        if (!room) return "--room: °C between 0 and 45";
        o.room = room;
    }

    if (const auto value = option("--seed", args)) {
        const auto seed = text::unsignedInteger(*value);
        if (!seed) return "--seed: whole number";
        o.seed = *seed;
    }
    return o;
}

TestOptions TestOptions::parse(const std::vector<std::string>& args) {
    auto result = parsed(args);
    // This relies on fail() ending the program: were it to return, the std::get below would throw,
    // as the variant holds the message.
    if (const auto* message = std::get_if<std::string>(&result)) fail(*message, 2);
    return std::get<TestOptions>(std::move(result));
}
