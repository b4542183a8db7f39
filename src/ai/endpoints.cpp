/*
 * Keeps the endpoints and the selection in one JSON file that is read afresh for each operation,
 * with no copy held in memory. A change locks, loads, edits the decoded value and writes the whole
 * file back. Loading can itself write: when the file is missing or its list is empty, a default
 * endpoint is saved first, so a successful load gives at least one endpoint. The helpers ending in
 * "Locked" expect the caller to hold the mutex.
 */
#include "ai/endpoints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "ai/url.hpp"
#include "core/fd.hpp"
#include "core/file_io.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/random.hpp"
#include "fileio/atomic.hpp"

namespace tavik::ai {

namespace {

// Not recursive: code that holds it must call loadLocked, because LoadEndpoints would lock it a
// second time. It guards threads of this process only, not other processes using the same file.
std::mutex& endpointsMu() {
  static std::mutex mu;
  return mu;
}

const char* const kInvalid = "AI endpoints file is invalid";

// Absent or null parts are accepted and leave empty values, while a part of the wrong type fails
// the whole decode. A document that is just null therefore gives an empty list, which loadLocked
// then seeds.
Result<Endpoints> decodeEndpoints(std::string_view text) {
  TRY_ASSIGN(json::Ordered doc, json::parseOrdered(text));
  Endpoints out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail("not an object");
  if (const auto* list = json::findField(doc, "endpoints"); list && !list->is_null()) {
    if (!list->is_array()) return fail("endpoints is not a list");
    for (const auto& e : *list) {
      Endpoint ep;
      if (e.is_null()) {
        // A null entry becomes an endpoint with empty fields. It still counts as an entry, so a
        // list of one null is not seeded.
        out.endpoints.push_back(ep);
        continue;
      }
      if (!e.is_object()) return fail("endpoint is not an object");
      TRY_STATUS(json::getField(e, "id", ep.ID));
      TRY_STATUS(json::getField(e, "name", ep.Name));
      TRY_STATUS(json::getField(e, "baseURL", ep.BaseURL));
      TRY_STATUS(json::getField(e, "models", ep.Models));
      out.endpoints.push_back(std::move(ep));
    }
  }
  if (const auto* sel = json::findField(doc, "selected"); sel && !sel->is_null()) {
    if (!sel->is_object()) return fail("selected is not an object");
    TRY_STATUS(json::getField(*sel, "endpointId", out.selected.EndpointID));
    TRY_STATUS(json::getField(*sel, "model", out.selected.Model));
  }
  return out;
}

std::string encodeEndpoints(const Endpoints& e) {
  json::Ordered list = json::Ordered::array();
  for (const auto& ep : e.endpoints) {
    json::Ordered o = json::Ordered::object();
    o["id"] = ep.ID;
    o["name"] = ep.Name;
    o["baseURL"] = ep.BaseURL;
    o["models"] = ep.Models;
    list.push_back(std::move(o));
  }
  json::Ordered sel = json::Ordered::object();
  sel["endpointId"] = e.selected.EndpointID;
  sel["model"] = e.selected.Model;
  json::Ordered doc = json::Ordered::object();
  doc["endpoints"] = std::move(list);
  doc["selected"] = std::move(sel);
  return json::dumpFile(doc);
}

Status saveLocked(std::string_view configDir, const Endpoints& e) {
  std::string file = endpointsFilePath(configDir);
  // The first save may come before the directory exists. Mode 0700 keeps a newly made directory to
  // its owner.
  TRY_STATUS(mkdirAll(path::dir(file), 0700));
  return fileio::WriteFileAtomic(file, encodeEndpoints(e));
}

Result<std::string> newEndpointID() {
  TRY_ASSIGN(std::string hex, random::hex(8));
  return "ep_" + hex;
}

// One default endpoint with a fresh id. A cloud selection survives: the user chose
// the cloud backend, and losing the last own endpoint does not change that.
Result<Endpoints> seedLocked(std::string_view configDir, const Selection& previous) {
  Endpoints e;
  TRY_ASSIGN(std::string id, newEndpointID());
  e.endpoints.push_back(Endpoint{id, "DeepSeek", std::string(kDefaultBaseURL), {std::string(kDefaultModel)}});
  // With a previous selection of "ep_1", whose endpoint is gone, the new endpoint and the default
  // model are selected; with "__cloud__" the old selection is kept whole, model included.
  e.selected = previous.EndpointID == kCloudEndpointID ? previous : Selection{id, std::string(kDefaultModel)};
  TRY_STATUS(saveLocked(configDir, e));
  return e;
}

Result<Endpoints> loadLocked(std::string_view configDir) {
  std::string file = endpointsFilePath(configDir);
  std::string text;
  {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO; the regular-file test below
    // then rejects it.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      // Only a missing file is seeded. Other failures, such as denied permission, are returned, so
      // existing settings are not replaced by defaults.
      if (errno == ENOENT) return seedLocked(configDir, {});
      return fail(Error::sysPath(errno, "open", file));
    }
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::sysPath(errno, "stat", file));
    if (!S_ISREG(st.st_mode)) return fail(std::string(kInvalid));
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(Error::sysPath(errno, "read", file));
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  auto decoded = decodeEndpoints(text);
  // The decoder's own reason is dropped for one fixed text, and the damaged file is left as it is.
  if (!decoded) return fail(std::string(kInvalid));
  if (decoded->endpoints.empty()) return seedLocked(configDir, decoded->selected);
  return decoded;
}

}  // namespace

std::string endpointsFilePath(std::string_view configDir) {
  return path::join({path::clean(configDir), "tavik", "ai-endpoints.json"});
}

Result<Endpoints> LoadEndpoints(std::string_view configDir) {
  std::lock_guard lock(endpointsMu());
  return loadLocked(configDir);
}

Result<Endpoint> UpsertEndpoint(std::string_view configDir, std::string_view id, std::string_view name,
                                std::string_view baseURL, const std::vector<std::string>& models) {
  // Normalised before the lock and the load, so a bad URL fails without reading, seeding or
  // changing the file.
  TRY_ASSIGN(std::string base, NormalizeBaseURL(baseURL));
  std::lock_guard lock(endpointsMu());
  TRY_ASSIGN(Endpoints e, loadLocked(configDir));
  Endpoint saved;
  // An empty id adds an endpoint under a new id. Any other id must already exist, and its name,
  // URL and models are replaced together while the id and the list position stay.
  if (id.empty()) {
    TRY_ASSIGN(std::string newID, newEndpointID());
    saved = Endpoint{newID, std::string(name), base, models};
    e.endpoints.push_back(saved);
  } else {
    auto it = std::find_if(e.endpoints.begin(), e.endpoints.end(), [&](const Endpoint& x) { return x.ID == id; });
    if (it == e.endpoints.end()) return fail("endpoint not found");
    it->Name = std::string(name);
    it->BaseURL = base;
    it->Models = models;
    saved = *it;
  }
  TRY_STATUS(saveLocked(configDir, e));
  return saved;
}

// An unknown id removes nothing and still succeeds. Removing the last endpoint saves an empty
// list, which the next load seeds again.
Status DeleteEndpoint(std::string_view configDir, std::string_view id) {
  std::lock_guard lock(endpointsMu());
  TRY_ASSIGN(Endpoints e, loadLocked(configDir));
  std::erase_if(e.endpoints, [&](const Endpoint& x) { return x.ID == id; });
  // The selection moves only if it pointed at the deleted endpoint. With A and B stored and A
  // selected, deleting A selects B and B's first model, or "" when B has no models.
  if (e.selected.EndpointID == id) {
    if (e.endpoints.empty()) {
      e.selected = {};
    } else {
      const auto& first = e.endpoints.front();
      e.selected = {first.ID, first.Models.empty() ? "" : first.Models.front()};
    }
  }
  return saveLocked(configDir, e);
}

Status SelectModel(std::string_view configDir, std::string_view endpointID, std::string_view model) {
  std::lock_guard lock(endpointsMu());
  TRY_ASSIGN(Endpoints e, loadLocked(configDir));
  // The cloud id is reserved and need not be in the list, so it skips the look-up. The model name
  // is stored without being compared with the endpoint's models.
  if (endpointID != kCloudEndpointID &&
      std::none_of(e.endpoints.begin(), e.endpoints.end(), [&](const Endpoint& x) { return x.ID == endpointID; })) {
    return fail("endpoint not found");
  }
  e.selected = {std::string(endpointID), std::string(model)};
  return saveLocked(configDir, e);
}

// An id that is not found gives an empty optional, not an error; an error means that loading
// failed. The lock is released before the search, which works on this call's own copy.
Result<std::optional<Endpoint>> FindEndpoint(std::string_view configDir, std::string_view id) {
  TRY_ASSIGN(Endpoints e, LoadEndpoints(configDir));
  for (const auto& ep : e.endpoints) {
    if (ep.ID == id) return std::optional<Endpoint>(ep);
  }
  return std::optional<Endpoint>();
}

}  // namespace tavik::ai
