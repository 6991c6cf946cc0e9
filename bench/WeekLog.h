#pragma once

// What the benchmarks over the generated week of bench/daily-log share: the
// week's day files, their copy dated anew to end at a given time, the day
// files a window opens, a private /var/log over a work folder, and the best
// of three runs of a program.

#include "FanCore/Telemetry/DailyLog.h"
#include "FanCore/Text/Number.h"
#include "bench/BenchTools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <vector>

namespace weeklog {

namespace fs = std::filesystem;

inline constexpr double week = 7 * 86400;

inline std::vector<std::string> dayFiles(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The value of the record's last "time" member, which the encoder writes
// last: where its number starts and ends in the line.
struct TimeField {
    size_t begin = 0, end = 0;
    double value = 0;
};
inline std::optional<TimeField> timeField(std::string_view line) {
    static constexpr std::string_view key = "\"time\":";
    const size_t at = line.rfind(key);
    if (at == std::string_view::npos) return std::nullopt;
    TimeField field;
    field.begin = at + key.size();
    const auto [end, error] =
        std::from_chars(line.data() + field.begin, line.data() + line.size(), field.value);
    if (error != std::errc()) return std::nullopt;
    field.end = static_cast<size_t>(end - line.data());
    return field;
}

// Copies the week into `to`, every record moved so the last one is at `end`;
// records go to the day files of their new times. Answers the number copied.
inline std::optional<size_t> redate(const std::vector<std::string>& files, const std::string& to,
                                    double end) {
    fs::remove_all(to);
    fs::create_directories(to);
    const DailyLog log(to, 7);
    std::string next, last;
    for (std::ifstream in(files.back()); std::getline(in, next);)
        last.swap(next);
    const auto lastTime = timeField(last);
    if (!lastTime) return std::nullopt;
    const double shift = std::round(end - lastTime->value);

    size_t copied = 0;
    std::string path, block;
    std::ofstream out;
    const auto flush = [&] {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
    };
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const auto field = timeField(line);
            if (!field) return std::nullopt;
            const double moved = field->value + shift;
            if (const auto day = log.path(text::fromEpochSeconds(moved)); day != path) {
                flush();
                out = std::ofstream(day, std::ios::binary | std::ios::app);
                path = day;
            }
            char number[64];
            const auto [numberEnd, error] = std::to_chars(number, number + sizeof number, moved);
            block.append(line, 0, field->begin).append(number, numberEnd);
            block.append(line, field->end).push_back('\n');
            if (block.size() > (size_t{8} << 20)) flush();
            ++copied;
        }
    }
    flush();
    return copied;
}

// The day files that `apps <hours>` opens now.
inline std::vector<std::string> windowFiles(const std::string& dir, double hours) {
    const DailyLog log(dir, 7);
    const Instant now = text::now();
    std::vector<std::string> files;
    for (Instant day = now - std::chrono::duration<double>(hours * 3600);
         DailyLog::day(day) <= DailyLog::day(now); day += std::chrono::hours(24)) {
        if (fs::exists(log.path(day))) files.push_back(log.path(day));
    }
    return files;
}

struct Timing {
    double wall = 0, peakMB = 0;
    bool ok = true;
};

// The best wall time of three runs of `words` and the highest peak memory.
inline Timing timed(const std::vector<std::string>& words, const std::string& out = "") {
    Timing timing;
    timing.wall = bench::best(3, [&] {
        const auto run = bench::run(words, out);
        timing.ok = timing.ok && run.ok;
        timing.peakMB = std::max(timing.peakMB, run.peakMB);
    });
    return timing;
}

/// Puts `work` over /var/log for this process and the programs it starts,
/// in a mount namespace of its own; false (with the reason printed after
/// `who`) when that fails, as it does without root.
inline bool privateLog(const std::string& work, const char* who) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(work.c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0) {
        std::perror((std::string(who) + ": a private /var/log (needs root)").c_str());
        return false;
    }
    return true;
}

} // namespace weeklog
