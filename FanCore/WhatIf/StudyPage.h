#pragma once

// The study as one self-contained page (inline SVG and style, no script,
// nothing fetched): the table and notes of the text, and the chip
// temperature and the fan speed of what really ran, of the model's replay
// of it and of each setting over the window, drawn by the heat-test
// report's Chart. Long windows are drawn as per-bucket means; a gap in the
// log is a gap in every line.

#include "FanCore/WhatIf/LogSeries.h"
#include "FanCore/WhatIf/Study.h"

#include <string>

namespace WhatIf {

std::string studyPage(const Study& study, const LogSeries& series);

} // namespace WhatIf
