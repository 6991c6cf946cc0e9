#pragma once

#include <string>
#include <vector>

/// `rules`: lists the rules of the user's settings file, numbered from 1,
/// the one in force marked (as the fan service's fresh status names it) and
/// the skipped ones with why. `rules add ...`, `rules remove N` and `rules
/// move N M` change them and keep everything else in the file. Answers the
/// exit status; ends through fail() for root or bad input (2, nothing
/// written), and for a file that cannot be read or written or that a heat
/// test holds (1).
int rulesCommand(const std::vector<std::string>& args);

/// The command with the platform's answers given: whether the real user is
/// root, the home folder and the status file to read the rule in force from.
int rulesCommand(const std::vector<std::string>& args, bool realUserIsRoot, const std::string& home,
                 const std::string& statusPath);
