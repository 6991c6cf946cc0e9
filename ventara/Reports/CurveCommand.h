#pragma once

#include <string>
#include <vector>

/// `curve <mode> <°C>`: prints the mode curve's fan percentage at the
/// temperature ("auto" for mode auto); answers the exit status.
int curveCommand(const std::vector<std::string>& args);
