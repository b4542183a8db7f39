#include "vault/document.hpp"

#include "core/json.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace tavik::vault {
namespace {

// Follows the parse events of a whole document and remembers only what the outline
// check needs. Events instead of a document tree: the check runs before every save, and
// large maps should not be built in memory just to look at two keys.
class OutlineProbe : public nlohmann::json_sax<json::Value> {
 public:
  enum class Kind { Missing, Object, Other };

  bool topIsObject = false;
  Kind root = Kind::Missing;
  Kind data = Kind::Missing;

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  bool start_array(std::size_t) override {
    if (!value(false)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    if (!value(true)) return false;
    ++depth_;
    if (enteringRoot_) {
      inRoot_ = true;
      enteringRoot_ = false;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (inRoot_ && depth_ == 1) inRoot_ = false;
    return true;
  }
  bool key(string_t& k) override {
    pending_ = Pending::None;
    if (depth_ == 1 && k == "root") {
      pending_ = Pending::Root;
    } else if (depth_ == 2 && inRoot_ && k == "data") {
      pending_ = Pending::Data;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Pending { None, Root, Data };

  // Called for every value before its container (if any) is entered. A document that is
  // not an object stops the parse: nothing more needs to be known about it.
  bool value(bool isObject) {
    if (depth_ == 0) return isObject;
    if (pending_ == Pending::Root) {
      // The last duplicate key wins, so a later "root" starts over.
      root = isObject ? Kind::Object : Kind::Other;
      data = Kind::Missing;
      enteringRoot_ = isObject;
    } else if (pending_ == Pending::Data) {
      data = isObject ? Kind::Object : Kind::Other;
    }
    pending_ = Pending::None;
    return true;
  }

  int depth_ = 0;
  Pending pending_ = Pending::None;
  bool enteringRoot_ = false;
  bool inRoot_ = false;
};

}  // namespace

Status ValidateMapJSON(std::string_view content) {
  // Maps written by other programs may hold invalid UTF-8; it reads as U+FFFD.
  std::string repaired;
  if (!text::validUtf8(content)) {
    repaired = text::toValidUtf8(content);
    content = repaired;
  }
  OutlineProbe probe;
  const bool ok = json::Value::sax_parse(content.begin(), content.end(), &probe);
  if (!ok || !probe.topIsObject) return fail("map content must be a JSON object");
  // A raw value that parsed and looks like an object (jsonObject) is an object, so the
  // kinds seen by the probe are the textual test; "map root is invalid" cannot arise
  // once the whole document has parsed.
  if (probe.root != OutlineProbe::Kind::Object) return fail("map is missing object root");
  if (probe.data != OutlineProbe::Kind::Object) return fail("map is missing object root.data");
  return {};
}

bool jsonObject(std::string_view raw) {
  raw = text::trimSpace(raw);
  return raw.size() >= 2 && raw.front() == '{' && raw.back() == '}';
}

Result<std::string> newUID() {
  auto id = random::uuidV4();
  if (!id) return fail(Error::wrapPrefix("create node identifier", id.error()));
  return id;
}

Result<json::Ordered> cloneWithUID(const TemplateNode& node) {
  TRY_ASSIGN(std::string uid, newUID());
  json::Ordered data = json::Ordered::object();
  data["text"] = node.Text;
  data["uid"] = std::move(uid);
  data["richText"] = node.RichText;
  data["expand"] = node.Expand;
  json::Ordered children = json::Ordered::array();
  for (const auto& child : node.Children) {
    TRY_ASSIGN(json::Ordered c, cloneWithUID(child));
    children.push_back(std::move(c));
  }
  json::Ordered out = json::Ordered::object();
  out["data"] = std::move(data);
  out["children"] = std::move(children);
  return out;
}

json::Ordered buildDocument(json::Ordered root, std::string_view layout, std::string_view themeName,
                            const json::Value* themeConfig) {
  json::Ordered theme = json::Ordered::object();
  theme["template"] = themeName.empty() ? std::string("default") : std::string(themeName);
  theme["config"] = themeConfig && themeConfig->is_object() ? json::toOrdered(*themeConfig) : json::Ordered::object();
  json::Ordered doc = json::Ordered::object();
  doc["version"] = 1;
  doc["root"] = std::move(root);
  doc["layout"] = layout.empty() ? std::string("logicalStructure") : std::string(layout);
  doc["theme"] = std::move(theme);
  return doc;
}

std::string serializeDocument(const json::Ordered& doc) { return json::dumpFile(doc); }

}  // namespace tavik::vault
