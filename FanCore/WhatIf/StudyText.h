#pragma once

// The study as the command prints it: a header with the model's error, a
// table of what really ran and of each setting (each predicted figure beside
// the model's figure for what really ran), and the notes and warnings that
// keep the reader from trusting it beyond what the log can tell.

#include "FanCore/WhatIf/Study.h"

#include <string>
#include <vector>

namespace WhatIf {

/// The first line: the window, the log's seconds and pieces, the model's
/// error.
std::string studyHeader(const Study& study);

/// The lines after the table: how what ran was replayed, and a warning for
/// each setting that runs hotter than anything in the log.
std::vector<std::string> studyNotes(const Study& study);

/// The whole text, ending with a line feed.
std::string studyText(const Study& study);

} // namespace WhatIf
