#pragma once

// The history as one self-contained page (inline SVG and style, no script,
// nothing fetched; printable): the quantities over the window drawn by the
// heat-test report's Chart, with the hottest ten minutes shaded, their
// minimum, mean and maximum, the events as a table and the programs of the
// hottest ten minutes. Every text from the log is escaped.

#include "FanCore/History/Window.h"

#include <string>

namespace History {

std::string historyPage(const Window& w);

} // namespace History
