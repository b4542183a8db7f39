#pragma once
// The application menu handed to the desktop host: a tree of items.
#include <functional>
#include <string>
#include <vector>

namespace tavik::host {

struct MenuItem {
  enum class Type { Submenu, Text, Separator };
  Type type = Type::Text;
  std::string label;
  std::string accelerator;  // "" for none
  std::function<void()> onClick;
  std::vector<MenuItem> children;  // for Submenu
};

struct Menu {
  std::vector<MenuItem> items;
};

}  // namespace tavik::host
