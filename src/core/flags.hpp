#pragma once
// A small command-line flag parser with exact, conventional messages: flags may have
// one or two leading hyphens, "-name value" or "-name=value", the last repeat wins,
// "--" ends the flags and parsing stops at the first argument that is not a flag.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class FlagSet {
 public:
  enum class Outcome { Ok, Help, Error };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void stringFlag(std::string name, std::string* target, std::string help);

  // Parses `args` (without the program and sub-command names). On Error the message
  // and the usage text are in diagnostics(); on Help the usage text is.
  Outcome parse(const std::vector<std::string>& args);
  const std::string& diagnostics() const { return diagnostics_; }
  // Arguments after the flags.
  const std::vector<std::string>& rest() const { return rest_; }
  std::string usage() const;

 private:
  struct Flag {
    std::string* target;
    std::string help;
  };
  std::string name_;
  std::map<std::string, Flag> flags_;  // sorted: the usage lists them by name
  std::vector<std::string> rest_;
  std::string diagnostics_;
};

}  // namespace tavik
