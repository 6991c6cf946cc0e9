#pragma once

// The history as terminal text: one sparkline per quantity over the window
// with its minimum, mean and maximum, the events, and the programs of the
// hottest ten minutes. Plain text unless styled for a terminal.

#include "FanCore/History/Window.h"

#include <optional>
#include <string>
#include <vector>

namespace History {

/// Characters of each sparkline (each one a bucket of the window) where
/// nothing tells the width of the screen.
inline constexpr size_t sparkWidth = 60;
/// The columns of a line beside its sparkline: the name and the figures
/// ("  min 39.2  mean 70.5  max 101.9").
inline constexpr size_t besideSparkline = 9 + 34;

/// How the text is laid out.
struct TextStyle {
    /// Bold headings and dim time stamps; without it there is no escape code.
    bool terminal = false;
    /// Characters of each sparkline.
    size_t width = sparkWidth;
};

/// One block character (▁ to █) per value, scaled from `low` to `high`
/// (the lowest block for every value when high ≤ low); a blank for an
/// absent value.
std::string sparkline(const std::vector<std::optional<double>>& values, double low, double high);

/// The name a quantity is shown by, with its unit: "chip °C", "fans %".
std::string quantityName(Quantity q);

/// A point in the window as shown: "HH:mm:ss" local time when the window
/// lies within one local day, "yyyy-MM-dd HH:mm:ss" otherwise.
std::string when(const Window& w, Instant t);

/// "1 h", "1.5 h", "168 h".
std::string hoursText(double hours);

/// The header line: "History, last 1 h: 3600 s logged from … to …".
std::string heading(const Window& w);

/// The heading of the programs' ranking: "Programs drawing the most power in
/// the hottest ten minutes, … to … (mean 88.1 °C):", or "… over the window,
/// …" when the window is no longer than the stretch.
std::string programsHeading(const Window& w, const Span& hottest);

/// The whole text, each line ending in a line feed.
std::string historyText(const Window& w, const TextStyle& style = {});

} // namespace History
