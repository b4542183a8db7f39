/*
 * Checks the argument list, hands the given path to ValidatePath and prints the verdict, flushing
 * the stream before the exit status is returned.
 */
#include "skin/cli.hpp"

#include "skin/install.hpp"

namespace tavik::skin {

int runSkinCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3 || args[0] != "skin" || args[1] != "validate") {
    err << "usage: tavik skin validate <directory-or-zip>\n";
    err.flush();
    return 1;
  }
  if (auto ok = ValidatePath(args[2]); !ok) {
    err << "skin validation failed: " << ok.error().message() << "\n";
    err.flush();
    return 1;
  }
  out << "skin package is valid: " << args[2] << "\n";
  out.flush();
  return 0;
}

}  // namespace tavik::skin
