/*
 * Lets the package checks look up and read files the same way in a folder and in a zip archive.
 * The folder variant forwards to its root handle. The zip variant walks the archive once on
 * opening to collect file and folder names, answers lookups from those sets, and walks the archive
 * again for each file it reads.
 */
#include "skin/filetree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/path.hpp"
#include "core/text.hpp"
#include "skin/archive.hpp"
#include "zip/reader.hpp"

namespace tavik::skin {

Result<std::unique_ptr<FolderTree>> FolderTree::open(std::string_view dir) {
  TRY_ASSIGN(vault::RootPtr root, vault::Root::open(dir));
  return std::make_unique<FolderTree>(std::move(root));
}

Result<FileKind> FolderTree::lookup(std::string_view path) const {
  TRY_ASSIGN(struct stat st, root_->stat(path));
  // File means no more than "not a directory" here.
  return S_ISDIR(st.st_mode) ? FileKind::Dir : FileKind::File;
}

Result<std::string> FolderTree::readFile(std::string_view path) const { return root_->readFile(path); }

Result<std::unique_ptr<ZipTree>> ZipTree::open(int fd) {
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<ZipTree> tree(new ZipTree(fd));
  TRY_ASSIGN(auto reader, zip::ZipReader::open(fd));
  size_t count = 0;
  for (;;) {
    TRY_ASSIGN(bool more, reader->next());
    if (!more) break;
    if (++count > kMaxArchiveEntries) {
      return fail("skin package exceeds the entry limit of " + std::to_string(kMaxArchiveEntries));
    }
    TRY_ASSIGN(std::string name, archiveName(reader->name()));
    if (reader->isDir()) {
      tree->dirs_.insert(name);
    } else if (reader->isRegular()) {
      tree->files_.insert(name);
    } else {
      return fail("skin package entry " + text::quote(reader->name()) + " is not a regular file");
    }
    // Every folder above an entry exists, listed or not.
    for (std::string d = path::dir(name); d != "."; d = path::dir(d)) tree->dirs_.insert(d);
  }
  return tree;
}

Result<FileKind> ZipTree::lookup(std::string_view path) const {
  if (files_.contains(path)) return FileKind::File;
  if (dirs_.contains(path)) return FileKind::Dir;
  return fail(Error::sys(ENOENT, "stat " + std::string(path) + ": " + errnoText(ENOENT)));
}

Result<std::string> ZipTree::readFile(std::string_view path) const {
  if (dirs_.contains(path)) return fail(Error::sys(EISDIR, "read " + std::string(path) + ": " + errnoText(EISDIR)));
  if (!files_.contains(path)) return fail(Error::sys(ENOENT, "open " + std::string(path) + ": " + errnoText(ENOENT)));
  TRY_ASSIGN(auto reader, zip::ZipReader::open(fd_));
  for (;;) {
    TRY_ASSIGN(bool more, reader->next());
    if (!more) break;
    if (reader->isDir() || !reader->isRegular()) continue;
    // Compared in cleaned form, because that is how open stored the names in files_.
    auto name = archiveName(reader->name());
    if (!name || *name != path) continue;
    // Read one byte beyond the declared size (never beyond the package limit) so a
    // lying header is caught without decompressing a bomb.
    const uint64_t declared = reader->size() < 0 ? 0 : static_cast<uint64_t>(reader->size());
    // A declared size of 100 gives a cap of 101: an entry that unpacks to 150 bytes stops at 101
    // and fails the comparison below.
    const uint64_t cap = std::min(declared, kMaxArchiveBytes) + 1;
    std::string data;
    char buf[65536];
    while (data.size() < cap) {
      TRY_ASSIGN(size_t n, reader->read(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, cap - data.size()))));
      if (n == 0) break;
      data.append(buf, n);
    }
    // A negative size became 0 for the loop, so it needs its own test; otherwise an entry with no
    // data would pass as 0 == 0.
    if (reader->size() < 0 || data.size() != declared) {
      return fail("read " + std::string(path) + ": size mismatch: declared " + std::to_string(reader->size()) +
                  " bytes, read " + std::to_string(data.size()) + " bytes");
    }
    return data;
  }
  // Reached when this pass does not meet a name that open had recorded.
  return fail(Error::sys(ENOENT, "open " + std::string(path) + ": " + errnoText(ENOENT)));
}

}  // namespace tavik::skin
