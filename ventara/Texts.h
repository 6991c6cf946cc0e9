#pragma once

namespace texts {

/// The usage text, 16 lines without a final line feed.
extern const char* const usage;

/// The heat-test help text printed by `test --help`, 5 lines without a final
/// line feed.
extern const char* const testHelp;

} // namespace texts
