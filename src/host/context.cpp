/*
 * Stores the event facility and the host services in a context under separate keys and reads them
 * back.
 */
#include "host/context.hpp"

namespace tavik::host {

namespace {
// The context stores values untyped; these holders make the key-to-type pairing checkable.
struct EventsBox {
  std::shared_ptr<Events> events;
};
struct ServicesBox {
  std::shared_ptr<HostServices> services;
};
}  // namespace

Context withHost(const Context& parent, std::shared_ptr<Events> events,
                 std::shared_ptr<HostServices> services) {
  Context c = parent;
  // A null argument adds nothing, so whatever the parent holds under that key still applies.
  if (events) c = Context::withValue(c, EventsKey, std::make_shared<EventsBox>(EventsBox{std::move(events)}));
  if (services) {
    c = Context::withValue(c, HostKey, std::make_shared<ServicesBox>(ServicesBox{std::move(services)}));
  }
  return c;
}

std::shared_ptr<Events> eventsOf(const Context& ctx) {
  auto v = ctx.value(EventsKey);
  if (!v) return nullptr;
  // The cast checks nothing: only an EventsBox may be stored under EventsKey.
  return static_cast<EventsBox*>(v.get())->events;
}

std::shared_ptr<HostServices> servicesOf(const Context& ctx) {
  auto v = ctx.value(HostKey);
  if (!v) return nullptr;
  // The caller gets shared ownership, independent of the context's lifetime.
  return static_cast<ServicesBox*>(v.get())->services;
}

}  // namespace tavik::host
