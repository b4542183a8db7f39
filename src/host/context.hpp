#pragma once
// What a host puts into the context it hands to the application's hooks: the event
// facility (under "events") and the host's own services (under "host": quit, native
// dialogs, what kind of host it is). Light header: no JSON, no HTTP, no GTK.
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace tavik::host {

inline constexpr const char* EventsKey = "events";
inline constexpr const char* HostKey = "host";

// Delivers named events to the page. `payload` is the JSON text of an array of the
// event's values ("[]" for none). Safe to call from any thread.
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(const std::string& name, std::string payload) = 0;
};

struct FileFilter {
  std::string displayName;
  std::string pattern;  // "*.png;*.jpg"
};

enum class DialogKind { OpenDirectory, OpenFile, SaveFile };

struct DialogOptions {
  std::string defaultDirectory;
  std::string defaultFilename;
  std::string title;
  std::vector<FileFilter> filters;
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  // Closes the application; the before-close hook runs first and may keep it open.
  virtual void quit() = 0;
  // Blocks until the user answers: the chosen absolute path, "" when cancelled.
  virtual Result<std::string> dialog(DialogKind kind, const DialogOptions& options) = 0;
  // True for the desktop window, false for the browser-facing server.
  virtual bool desktopWindow() const = 0;
  virtual bool nativeDialogs() const = 0;
  // Brings the window to the front (another `tavik` handed over its request).
  virtual void present() {}
};

Context withHost(const Context& parent, std::shared_ptr<Events> events,
                 std::shared_ptr<HostServices> services);
std::shared_ptr<Events> eventsOf(const Context& ctx);
std::shared_ptr<HostServices> servicesOf(const Context& ctx);

}  // namespace tavik::host
