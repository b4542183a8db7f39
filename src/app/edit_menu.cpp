// The Edit menu: its commands only tell the page what to do, because editing happens
// in the page. No accelerators are registered, so the keys reach the page unchanged.
#include "app/events.hpp"

namespace tavik::app {

std::vector<EditMenuCommand> editMenuCommands() {
  struct Shortcut {
    const char* label;
    const char* action;
    const char* key;
  };
  static constexpr Shortcut table[] = {
      {"Undo", "undo", "Z"}, {"Redo", "redo", "Y"},   {"Cut", "cut", "X"},
      {"Copy", "copy", "C"}, {"Paste", "paste", "V"}, {"Select All", "selectAll", "A"},
  };
  std::vector<EditMenuCommand> out;
  for (const auto& s : table) {
    // The shortcut is only shown: "Ctrl" for the control-or-command modifier.
    out.push_back(EditMenuCommand{std::string(s.label) + "\tCtrl+" + s.key, s.action, ""});
  }
  return out;
}

host::Menu newDesktopMenu(App& app) {
  host::MenuItem edit;
  edit.type = host::MenuItem::Type::Submenu;
  edit.label = "Edit";
  auto commands = editMenuCommands();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i == 2 || i == 5) edit.children.push_back(host::MenuItem{host::MenuItem::Type::Separator, "", "", {}, {}});
    std::string action = commands[i].action;
    edit.children.push_back(host::MenuItem{host::MenuItem::Type::Text, commands[i].label, commands[i].accelerator,
                                           [&app, action] { app.emitEditCommand(action); }, {}});
  }
  host::Menu menu;
  menu.items.push_back(std::move(edit));
  return menu;
}

void App::emitEditCommand(std::string_view action) {
  std::optional<Context> ctx;
  {
    std::shared_lock lock(lifecycleMu);
    if (closed_) return;
    ctx = ctx_;
  }
  if (!canEmit(ctx)) return;
  emitEvent(*ctx, "desktop:edit", std::string(action));
}

}  // namespace tavik::app
