/*
 * Turns lists of entries into gzip-compressed tar archives, and folders into maps that tests can
 * compare. snapshot runs makeTar and then gzip; damaged archives come from cutting the result of
 * either step. Entry names go into the tar unchecked, so a list can describe paths that a restore
 * must refuse. For folders, writeFile sets up the content, readTree captures it and filesOf drops
 * the folder entries from that map.
 */
#pragma once
// Building snapshot archives for the restore tests (well-formed, hostile and cut off)
// and comparing vault folders.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tavik::cloud::fixtures {

namespace fs = std::filesystem;

// A map that passes the outline check.
inline std::string mapJSON(const std::string& text) {
  // text goes in without escaping, so a quote or backslash in it would break the JSON.
  return R"({"root":{"data":{"text":")" + text + R"(","uid":"u1"},"children":[]}})";
}

// data is written only for type 'f', and link is read only for 'l' and 'h'.
struct Entry {
  std::string name;
  std::string data;
  char type = 'f';   // 'f' file, 'd' folder, 'l' symlink, 'h' hard link, 'c' char device, 'p' fifo
  std::string link = "";  // target of 'l' and 'h'
};

// An uncompressed pax tar of `entries`, end-of-archive blocks included.
inline std::string makeTar(const std::vector<Entry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  // Switches off padding of the last block, so the tar ends right after its end-of-archive blocks.
  archive_write_set_bytes_in_last_block(a, 1);
  // A lambda without captures converts to the C callback, so out travels as the context pointer;
  // returning n reports all bytes as taken.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* ctx, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* x = archive_entry_new();
    archive_entry_copy_pathname(x, e.name.c_str());
    archive_entry_set_perm(x, 0644);
    switch (e.type) {
      case 'd': archive_entry_set_filetype(x, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(x, AE_IFLNK);
        archive_entry_copy_symlink(x, e.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(x, AE_IFREG);
        archive_entry_copy_hardlink(x, e.link.c_str());
        break;
      case 'c': archive_entry_set_filetype(x, AE_IFCHR); break;
      case 'p': archive_entry_set_filetype(x, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(x, AE_IFREG);
        archive_entry_set_size(x, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, x);
    if (e.type == 'f' && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(x);
  }
  // Closing writes the end-of-archive blocks into out, so it must come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The tar without its end-of-archive blocks (the last entry's data must not end in
// zero bytes).
inline std::string withoutEndBlocks(std::string tar) {
  size_t last = tar.find_last_not_of('\0');
  // Rounds up to the end of the block that holds the last non-zero byte: index 1050 gives (2 + 1)
  // * 512 = 1536.
  size_t end = (last / 512 + 1) * 512;
  tar.resize(end);
  return tar;
}

// gzip of the bytes that `produce` hands out, chunk by chunk.
inline std::string gzipStream(const std::function<bool(std::string& chunk)>& produce, int level = 6) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out, chunk;
  char buf[1 << 16];
  bool more = true;
  while (more) {
    chunk.clear();
    // The call that returns false may still hand out bytes; they go in with Z_FINISH.
    more = produce(chunk);
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    int flush = more ? Z_NO_FLUSH : Z_FINISH;
    int rc;
    // A full buffer means more output may be waiting. At the end the loop also runs on until
    // Z_STREAM_END, or the trailer could be missing.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

inline std::string gzip(const std::string& data) {
  bool given = false;
  return gzipStream([&](std::string& chunk) {
    if (!given) chunk = data;
    given = true;
    return false;
  });
}

inline std::string snapshot(const std::vector<Entry>& entries) { return gzip(makeTar(entries)); }

// Every file below `dir` (hidden ones included unless `visibleOnly`), by relative path.
inline std::map<std::string, std::string> readTree(const fs::path& dir, bool visibleOnly = false) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (visibleOnly && name.front() == '.') {
      // continue alone would skip just the folder's own entry and still walk into it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Links are tested first because is_directory follows them.
    if (it->is_symlink()) {
      out[it->path().lexically_relative(dir).string()] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[it->path().lexically_relative(dir).string() + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[it->path().lexically_relative(dir).string()] = s.str();
    }
  }
  return out;
}

// Files only (no folder entries).
inline std::map<std::string, std::string> filesOf(const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : tree) {
    if (!k.ends_with("/")) out[k] = v;
  }
  return out;
}

inline void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline fs::path tempDir(const std::string& label) {
  std::string tmpl = (fs::temp_directory_path() / ("tavik-" + label + "-XXXXXX")).string();
  // mkdtemp fills in the X's in place and returns the same buffer, so the path is copied before
  // tmpl goes away. On failure the path is empty.
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

}  // namespace tavik::cloud::fixtures
