#pragma once
// The rules a skin package must pass before it is installed or served: a manifest, a
// theme, optional render settings and a style sheet that can only style the canvas and
// can fetch nothing. Everything here is read-only and works on any FileTree.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "skin/filetree.hpp"

namespace tavik::skin {

struct Font {
  std::string Family;
  std::string File;
  std::string License;
};

// skin.json. Fonts and Tags are left out of JSON output when empty.
struct Manifest {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Author;
  std::string Description;
  std::string License;
  std::string MinAppVersion;
  bool Dark = false;
  std::vector<Font> Fonts;
  std::map<std::string, std::string> Tags;  // dictionary: byte order
};

// Checks the whole package; the first broken rule is the error.
Status Validate(const FileTree& files);

// The package-path rule, shared with the skin route: relative, clean, no backslash, no
// "..", no segment beginning with a dot.
bool SafePath(std::string_view p);

// The skin id rule ^[a-z0-9-]{3,40}$, also used for installed folder names.
bool validSkinID(std::string_view id);

// Helpers, exposed for the installer and the tests.

// Reads and decodes skin.json (no rules applied).
Result<Manifest> readManifest(const FileTree& files);
Status validateManifest(const FileTree& files, const Manifest& m);
Status validateTags(const std::map<std::string, std::string>& tags);
Status requireFile(const FileTree& files, std::string_view path);
// The style-sheet rules; the error carries no "style.css: " prefix.
Status validateCSS(std::string_view css);
bool validSelector(std::string_view selector);
bool allowedResourcePath(std::string_view v);

}  // namespace tavik::skin
