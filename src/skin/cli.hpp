#pragma once
// The command "tavik skin validate <directory-or-zip>" for skin authors.
#include <ostream>
#include <string>
#include <vector>

namespace tavik::skin {

// `args` are the command-line arguments after the program's name; Run hands them over
// when the first one is "skin". Returns the exit status: 0 when the package is valid,
// 1 for a usage error or an invalid package (the message goes to `err`).
int runSkinCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tavik::skin
