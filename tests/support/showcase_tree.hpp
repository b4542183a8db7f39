/*
 * Serves one fixed in-memory tree of path and content pairs, built on the first call and shared by
 * reference afterwards. Each entry aims at one reading rule: cut-off JSON, an empty id, a null
 * map, an order given as text, an upper-case extension or a subfolder. The maps also mix asset
 * paths that have an entry here with web addresses and paths that have none.
 */
#pragma once
// A stand-in for the carried templates/ folder (entries sorted by path, as generated):
// three good example maps (c in English, a and b in Chinese), their assets, and files
// the catalogue must skip.
#include <span>
#include <string_view>

#include "core/embedded.hpp"

namespace tavik::testsupport {

inline const EmbeddedTree& fakeShowcaseTree() {
  using namespace std::string_view_literals;
  // Keep new rows in byte order of their paths. The "side.json" content needs the `sv` suffix: its
  // length then includes the two zero bytes at the end, where a plain literal would stop at the
  // first.
  static const EmbeddedFile files[] = {
      {"assets/0123456789abcdef.png", "PNG-A"},
      {"assets/fedcba9876543210.ogg", "OGG-B"},
      {"broken.json", R"({"id":"broken","map":)"},
      {"no-id.json", R"({"id":"","order":0,"map":{"root":{"data":{}}}})"},
      {"null-map.json", R"({"id":"null-map","order":0,"map":null})"},
      {"showcase-a.json", R"({"id":"showcase-a","name":"A","desc":"first of two","order":20,
        "map":{"version":1,"root":{"data":{"text":"<p>A</p>","uid":"fixed-a"},"children":[]}}})"},
      {"showcase-b.json", R"({"ID":"showcase-b","name":"B","desc":"d","order":20,"map":{
        "version":1,"theme":{"template":"default","config":{}},"layout":"mindMap",
        "root":{"data":{"uid":"b0","text":"<p>B & c</p>","image":"assets/0123456789abcdef.png"},"children":[
          {"data":{"uid":"b1","media":{"type":"audio","path":"assets/fedcba9876543210.ogg","name":"s"}},"children":[
            {"data":{"uid":"b2","image":"assets/0123456789abcdef.png"},"children":[]}]},
          {"data":{"uid":"b3","image":"https://example.org/x.png","media":{"type":"video","path":"https://v"}},"children":[]},
          {"data":{"uid":"b4","image":"Assets/0000000000000000.png","note":"credits"},"children":[]}]}}})"},
      {"showcase-c.json", R"({"id":"showcase-c","name":"C","desc":"","order":3,"lang":"en-US",
        "map":{"root":{"data":{"image":"assets/aaaaaaaaaaaaaaaa.gif"},"children":[]}}})"},
      {"showcase-d.JSON", R"({"id":"showcase-d","order":1,"map":{"root":{"data":{}}}})"},
      {"side.json", "\x89PNG\r\n\x1a\n\x00\x00"sv},
      {"sub/showcase-e.json", R"({"id":"showcase-e","order":1,"map":{"root":{"data":{}}}})"},
      {"wrong-type.json", R"({"id":"wrong-type","order":"1","map":{"root":{"data":{}}}})"},
  };
  // Holds only a span over `files`, so both must be static for the returned reference to stay
  // valid.
  static const EmbeddedTree tree{std::span<const EmbeddedFile>(files)};
  return tree;
}

}  // namespace tavik::testsupport
