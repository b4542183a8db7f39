/*
 * Works on slash-separated paths purely as text, plus two tests for names that Windows treats
 * specially. clean does the folding, and join and dir build a string and pass it through clean.
 * ext and split return views into the caller's text, which must outlive them.
 */
#include "core/path.hpp"

#include <algorithm>
#include <array>

namespace tavik::path {

// Keeps a stack of elements as views into p. The first dotdots entries are ".." and can't be
// popped: "../a/../.." pushes "..", pushes and pops "a", then pushes a second "..", giving
// "../..".
std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t dotdots = 0;  // leading ".." kept on a relative path
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // On a rooted path with nothing left to pop, ".." is dropped, so "/../b" gives "/b".
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
        ++dotdots;
      }
      continue;
    }
    out.push_back(e);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += '/';
    r.append(out[k]);
  }
  if (r.empty()) return ".";
  return r;
}

// A slash at the start of a later part does not restart the path: "a" and "/b" become "a//b",
// which cleans to "a/b". Skipping empty parts keeps "" and "b" from turning into the rooted "/b".
std::string join(std::initializer_list<std::string_view> parts) {
  std::string r;
  bool any = false;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (any) r += '/';
    r.append(part);
    any = true;
  }
  return any ? clean(r) : std::string();
}

std::string join(std::string_view a, std::string_view b) { return join({a, b}); }

std::string_view ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    // Stopping at the slash keeps a dot in a directory name out of the result: "a.b/c" has no
    // extension.
    if (c == '/') break;
    if (c == '.') return p.substr(i - 1);
  }
  return {};
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string dir(std::string_view p) {
  auto i = p.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash is kept so that "/a" yields "/" and not "."; clean removes it elsewhere, and "a/b/"
  // yields "a/b".
  return clean(p.substr(0, i + 1));
}

bool isAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::vector<std::string_view> split(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string slashed(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Must run before clean, which would fold "//host/x" into "/host/x" and hide the second form.
bool hasWindowsVolume(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return true;
  }
  return p.size() >= 2 && p[0] == '/' && p[1] == '/';
}

namespace {
bool iequalsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// Expects a single element, not a path. For "con .txt" the stem is "con " up to the dot, then
// "con", which matches; "COM10" does not, since its tail has two digits.
bool isReservedName(std::string_view element) {
  auto stop = element.find_first_of(".:");
  std::string_view stem = element.substr(0, stop);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto n : plain) {
    if (iequalsAscii(stem, n)) return true;
  }
  // COM/LPT followed by one digit 1-9 or a superscript one, two or three.
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3);
  if (!iequalsAscii(head, "COM") && !iequalsAscii(head, "LPT")) return false;
  std::string_view tail = stem.substr(3);
  if (tail.size() == 1) return tail[0] >= '1' && tail[0] <= '9';
  // The superscript digits take two bytes each in UTF-8, so the one-byte test above can't match
  // them.
  return tail == "\u00b9" || tail == "\u00b2" || tail == "\u00b3";
}

}  // namespace tavik::path
