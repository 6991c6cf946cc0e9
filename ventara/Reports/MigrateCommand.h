#pragma once

#include "FanCore/Shared/FileSystem.h"

#include <string>

/// `migrate`: carries the earlier release's settings and heat-test results
/// into the current user's support folder, prints "mode: " and "note: " lines
/// and answers the exit status 0. First it puts back the settings a heat test
/// that died left beside the file (with a line that says so), and while a
/// test runs it leaves the file to the test. Run as root it ends the program
/// through fail() with status 2 and touches no file.
int migrateCommand();

/// The command with the platform's answers given: whether the real user is
/// root, the home folder and the file system to work through.
int migrateCommand(bool realUserIsRoot, const std::string& home, FileSystem& fm);
