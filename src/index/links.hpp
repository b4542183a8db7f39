#pragma once
// Links between maps. A node's data.hyperlink that names a ".tavi" file is an internal
// link; the page writes them as vault-relative paths. Backlinks answer "which nodes of
// other maps link here", and link rewriting keeps those links pointing at a map or folder
// that is renamed: the rewrite is planned before the rename (the files are still where
// the links say) and applied after it, comparing every file with what was planned.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::index {

struct Backlink {
  std::string FromPath;  // the map holding the link, vault-relative, forward slashes
  std::string FromUID;   // data.uid of the linking node, as stored
  std::string FromText;  // the linking node's plain text
};

// One planned file rewrite.
struct LinkUpdate {
  std::string name;       // the map's path when the plan was made
  std::string applyName;  // where the map is when the plan is applied (after the rename)
  std::string original;   // the file's bytes as read while planning
  std::string updated;    // the complete new content
};

// Writes one file through a vault handle.
using LinkWriteFile = std::function<Status(const vault::Root* root, std::string_view name, std::string_view data)>;

struct LinkUpdatePlan {
  std::vector<LinkUpdate> updates;  // in the order the walk met the maps
  // Always the atomic write; tests replace it to make a write fail. A plan without one
  // (default-constructed or moved from) is invalid.
  LinkWriteFile writeFile;

  // Rewrites every planned file, each only if it still holds exactly the planned
  // original bytes, taking a forced history snapshot of the original first (a failed
  // snapshot is logged). Returns the number of files rewritten. When one update fails,
  // the rewrites already made are undone (each only if the file still holds what was
  // written), the count is 0, and the error joins "update link <name>: <cause>" with any
  // "rollback link <name>: <cause>". Errors: "link update plan is invalid" (no vault handle or
  // no writeFile), "link file changed after preparation", "link file changed before
  // rollback".
  Result<int> ApplyRoot(const vault::Root* root) const;
};

// True for a link to a map: it ends with ".tavi" (any letter case), holds no "://" and
// does not begin with "mailto:". A fragment or query after the extension, or white space
// after it, makes a link external.
bool IsInternalLink(std::string_view link);

// The nodes of other maps whose internal links lead to the map `target` (checked by
// MapName), sorted by FromPath in byte order, nodes of one map in pre-order. Maps that do
// not decode are skipped; the target never lists itself. A failed walk gives its error.
Result<std::vector<Backlink>> BacklinksRoot(const vault::Root* root, std::string_view target);

// The plan for renaming the map `from` to `to` (both checked by MapName): every internal
// link that leads to `from` is replaced by `to`. Equal paths give an empty plan.
// "vault root is not open" for a null handle.
Result<LinkUpdatePlan> PrepareLinkUpdatesRoot(const vault::Root* root, std::string_view from, std::string_view to);

// The plan for renaming the folder `from` to `to` (both checked by RootName): a link whose
// first target under `from/` is `from/rest` becomes `to/rest`.
Result<LinkUpdatePlan> PrepareDirLinkUpdatesRoot(const vault::Root* root, std::string_view from,
                                                 std::string_view to);

// {"fromPath", "fromUid", "fromText"} in this order.
void to_json(nlohmann::ordered_json& j, const Backlink& b);
// {"updates": [{"name", "applyName", "original", "updated"}]}, the bytes in standard
// base64; the write function is not data and is left out.
void to_json(nlohmann::ordered_json& j, const LinkUpdatePlan& p);

// Internals, exposed for the tests.

// Trimmed, backslashes turned into slashes, one leading "./" dropped.
std::string normalizeLink(std::string_view link);

// The vault-relative paths a link written in the map `from` may mean: the vault-rooted
// reading and, for maps in a folder, the reading relative to that folder. When the two
// differ and `root` is given, the one that exists wins; if both or neither exist, both
// are returned, the vault-rooted one first. A link written as a rooted path ("/x.tavi")
// or with a Windows volume ("C:x.tavi", "//host/x.tavi") has no targets: the page never
// writes one, and reading it relative to a folder would make it match a map it never
// named.
std::vector<std::string> resolveLinkTargets(const vault::Root* root, std::string_view from, std::string_view link);

// True when `target` is one of the link's targets, compared byte for byte.
bool linkMatches(const vault::Root* root, std::string_view from, std::string_view link, std::string_view target);

// `newPrefix` if `path` is `oldPrefix`; `newPrefix` + the rest if `oldPrefix` ends with
// "/" and `path` begins with it; otherwise `path`.
std::string movedName(std::string_view path, std::string_view oldPrefix, std::string_view newPrefix);

}  // namespace tavik::index
