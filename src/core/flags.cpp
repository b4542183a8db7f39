/*
 * Fills caller-owned strings from command-line arguments by flag name. Flags must be registered
 * before parse, which looks them up in the same map that usage prints, and their targets must
 * still exist then. Values are stored as they are met, so an error leaves earlier flags already
 * set and rest_ empty.
 */
#include "core/flags.hpp"

namespace tavik {

void FlagSet::stringFlag(std::string name, std::string* target, std::string help) {
  flags_[std::move(name)] = Flag{target, std::move(help)};
}

std::string FlagSet::usage() const {
  std::string u = "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    u += "  -" + name + " string\n    \t" + f.help + "\n";
  }
  return u;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  rest_.clear();
  diagnostics_.clear();
  auto failWith = [&](std::string message) {
    diagnostics_ = message + "\n" + usage();
    return Outcome::Error;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" is an ordinary argument and ends the flags.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
    ++i;
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits: "-a=b=c" gives "b=c", and "-a=" sets an empty value instead of
    // taking the next argument.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Checked only after the lookup, so a registered flag named help or h wins.
      if (name == "help" || name == "h") {
        diagnostics_ = usage();
        return Outcome::Help;
      }
      return failWith("flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      if (i >= args.size()) return failWith("flag needs an argument: -" + name);
      value = args[i++];
    }
    *it->second.target = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Ok;
}

}  // namespace tavik
