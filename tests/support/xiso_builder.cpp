/*
 * Lays out a disc image from a list of input files and streams it front to back through a sink
 * that is either a vector or a file. Both public build functions go through one internal routine:
 * it makes a directory tree from the paths, fixes the shape and sector of each directory table,
 * places the file data after the tables, then fills in the entries. Nothing is written until
 * placement is finished, because entries hold sectors that are known only then. Emission relies on
 * tables and data being visited in the same order in which their sectors were given out.
 */
#include "tests/support/xiso_builder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "host/common/bytes.h"

namespace {

const uint64_t kSector = 2048;

// One file or directory of the image. For a directory, size is its table's length rounded up to
// whole sectors; for a file it is the content length in bytes.
struct Node {
  std::string name;
  std::string path;
  bool directory = false;
  int file = -1;  // index into the inputs
  std::vector<Node*> children;
  // Placement.
  uint32_t sector = 0;
  uint32_t size = 0;
  uint32_t entry_at = 0;  // offset of its entry in the parent's table
  std::vector<uint8_t> table;
};

// Owns the nodes through unique_ptr, so the raw pointers in children, by_path and root stay valid
// while the nodes vector grows.
struct Tree {
  std::vector<std::unique_ptr<Node>> nodes;
  Node* root = nullptr;
  std::map<std::string, Node*> by_path;

  // Finds or creates a directory, creating missing parents by recursion: "a/b" first asks for "a",
  // which asks for "". The root must already be registered under "", or the recursion would not
  // end.
  Node* dir(const std::string& path) {
    auto it = by_path.find(path);
    if (it != by_path.end()) return it->second;
    size_t slash = path.rfind('/');
    Node* parent = dir(slash == std::string::npos ? "" : path.substr(0, slash));
    Node* n = make(path, slash == std::string::npos ? path : path.substr(slash + 1), true);
    parent->children.push_back(n);
    return n;
  }
  Node* make(const std::string& path, const std::string& name, bool directory) {
    nodes.emplace_back(new Node());
    Node* n = nodes.back().get();
    n->path = path;
    n->name = name;
    n->directory = directory;
    if (directory) by_path[path] = n;
    return n;
  }
};

// Turns the sorted range lo..hi into a balanced binary tree by putting the middle name first, then
// its left and right halves. The top entry therefore lands at offset 0, which leaves 0 free to
// mean "no child" in the links.
uint32_t place(Node* d, std::vector<Node*>& sorted, int lo, int hi, uint32_t* cursor, bool pack,
               std::vector<std::pair<Node*, std::pair<uint32_t, uint32_t>>>* links) {
  if (lo > hi) return 0;
  int mid = (lo + hi) / 2;
  Node* n = sorted[mid];
  uint32_t length = 14 + (uint32_t)n->name.size();
  // An entry that would cross a sector boundary moves to the next sector: at cursor 2040 a 20-byte
  // entry would end at byte 2059, so it starts at 2048 instead.
  if (!pack && *cursor / kSector != (*cursor + length - 1) / kSector)
    *cursor = (uint32_t)((*cursor / kSector + 1) * kSector);
  n->entry_at = *cursor;
  *cursor += (length + 3) & ~3u;
  uint32_t left = place(d, sorted, lo, mid - 1, cursor, pack, links);
  uint32_t right = place(d, sorted, mid + 1, hi, cursor, pack, links);
  // Links are collected rather than stored, since the table is allocated only once the final
  // cursor gives its size.
  links->push_back({n, {left, right}});
  return n->entry_at;
}

// Output that knows its position. Subclasses only write; zeros and bytes advance the position, and
// only after a successful write, so padding can be asked for by absolute offset.
struct Sink {
  virtual ~Sink() {}
  virtual bool write(const uint8_t* p, size_t n) = 0;
  uint64_t at = 0;
  bool zeros(uint64_t until) {
    static const uint8_t z[65536] = {0};
    while (at < until) {
      size_t n = (size_t)std::min<uint64_t>(sizeof(z), until - at);
      if (!write(z, n)) return false;
      at += n;
    }
    return true;
  }
  bool bytes(const uint8_t* p, size_t n) {
    if (!write(p, n)) return false;
    at += n;
    return true;
  }
};

struct VectorSink : Sink {
  std::vector<uint8_t>* out;
  bool write(const uint8_t* p, size_t n) override {
    out->insert(out->end(), p, p + n);
    return true;
  }
};

struct FileSink : Sink {
  FILE* f = nullptr;
  bool write(const uint8_t* p, size_t n) override { return fwrite(p, 1, n, f) == n; }
};

bool build(const std::vector<XisoInputFile>& files, const XisoBuildOptions& o, Sink* sink, XisoLayout* layout) {
  Tree tree;
  tree.root = tree.make("", "", true);
  for (size_t i = 0; i < files.size(); ++i) {
    const XisoInputFile& f = files[i];
    if (f.directory) {
      tree.dir(f.path);
      continue;
    }
    size_t slash = f.path.rfind('/');
    Node* parent = tree.dir(slash == std::string::npos ? "" : f.path.substr(0, slash));
    Node* n = tree.make(f.path, slash == std::string::npos ? f.path : f.path.substr(slash + 1), false);
    n->file = (int)i;
    parent->children.push_back(n);
  }
  // Directory tables in breadth-first order from sector 33 of the volume.
  std::vector<Node*> dirs = {tree.root};
  // Indexed on purpose: the loop appends to dirs while walking it, which would invalidate
  // iterators.
  for (size_t i = 0; i < dirs.size(); ++i)
    for (Node* c : dirs[i]->children)
      if (c->directory) dirs.push_back(c);
  uint64_t base_sector = o.base / kSector;
  // The descriptor fills sector 32 (0x10000 / 2048), so the first table, the root's, goes right
  // behind it.
  uint32_t next = 33;
  for (Node* d : dirs) {
    std::vector<Node*> sorted = d->children;
    std::sort(sorted.begin(), sorted.end(), [](Node* a, Node* b) { return xiso_builder_name_less(a->name, b->name); });
    uint32_t cursor = 0;
    std::vector<std::pair<Node*, std::pair<uint32_t, uint32_t>>> links;
    place(d, sorted, 0, (int)sorted.size() - 1, &cursor, o.pack_entries_across_sectors, &links);
    uint32_t size = (uint32_t)(((uint64_t)cursor + kSector - 1) / kSector * kSector);
    // An empty directory still gets one sector, filled entirely with 0xFF.
    if (size == 0) size = (uint32_t)kSector;
    d->table.assign(size, 0xFF);
    for (auto& l : links) {
      uint8_t* e = d->table.data() + l.first->entry_at;
      // Child links are stored in 4-byte units, so an entry at offset 48 is written as 12. This
      // works because place rounds each entry's length up to a multiple of 4.
      store_le16(e, (uint16_t)(l.second.first / 4));
      store_le16(e + 2, (uint16_t)(l.second.second / 4));
    }
    d->size = size;
    d->sector = next;
    next += size / (uint32_t)kSector;
  }
  // File data.
  std::vector<Node*> data_order;
  for (Node* d : dirs)
    for (Node* c : d->children)
      if (!c->directory) data_order.push_back(c);
  for (Node* n : data_order) {
    const XisoInputFile& f = files[(size_t)n->file];
    uint64_t size = f.generated_size ? f.generated_size : f.data.size();
    n->size = (uint32_t)size;
    // An empty file gets sector 0 and takes no space. Otherwise the length is rounded up to
    // sectors: 3000 bytes take 2.
    n->sector = size ? next : 0;
    next += (uint32_t)((size + kSector - 1) / kSector);
  }
  // Entries.
  for (Node* d : dirs) {
    // A second pass over the tables, because a parent's entry needs the sector and size of
    // children placed after it.
    for (Node* c : d->children) {
      uint8_t* e = d->table.data() + c->entry_at;
      store_le32(e + 4, c->sector);
      store_le32(e + 8, c->size);
      e[12] = c->directory ? 0x10 : 0x20;
      e[13] = (uint8_t)c->name.size();
      memcpy(e + 14, c->name.data(), c->name.size());
      // A 5-letter name makes a 19-byte entry, so one zero byte replaces the 0xFF fill up to the
      // 4-byte boundary.
      size_t pad = ((14 + c->name.size() + 3) & ~(size_t)3) - (14 + c->name.size());
      memset(e + 14 + c->name.size(), 0, std::min(pad, d->table.size() - (c->entry_at + 14 + c->name.size())));
    }
  }
  uint64_t image_end = o.base + (uint64_t)next * kSector;
  uint64_t min_end = o.base + 0x10800;
  if (image_end < min_end) image_end = min_end;
  if (layout) {
    layout->base = o.base;
    layout->descriptor_offset = o.base + 0x10000;
    layout->image_size = image_end;
    for (Node* d : dirs) {
      layout->table_offset[d->path] = o.base + (uint64_t)d->sector * kSector;
      layout->table_size[d->path] = d->size;
      for (Node* c : d->children) {
        layout->entry_offset[c->path] = o.base + (uint64_t)d->sector * kSector + c->entry_at;
        if (!c->directory) layout->data_offset[c->path] = o.base + (uint64_t)c->sector * kSector;
      }
    }
  }
  (void)base_sector;
  // Emit in ascending offsets.
  uint8_t descriptor[2048];
  memset(descriptor, 0, sizeof(descriptor));
  memcpy(descriptor, "MICROSOFT*XBOX*MEDIA", 20);
  store_le32(descriptor + 20, tree.root->sector);
  store_le32(descriptor + 24, tree.root->size);
  memcpy(descriptor + 0x7EC, "MICROSOFT*XBOX*MEDIA", 20);
  if (!sink->zeros(o.base + 0x10000) || !sink->bytes(descriptor, sizeof(descriptor))) return false;
  for (Node* d : dirs) {
    if (!sink->zeros(o.base + (uint64_t)d->sector * kSector)) return false;
    if (!sink->bytes(d->table.data(), d->table.size())) return false;
  }
  // Only generated contents need the chunk: a megabyte cleared per build was most of the
  // cost of the small images the fuzz targets build per input.
  std::vector<uint8_t> chunk;
  for (Node* n : data_order) {
    if (!n->size) continue;
    if (!sink->zeros(o.base + (uint64_t)n->sector * kSector)) return false;
    const XisoInputFile& f = files[(size_t)n->file];
    if (!f.generated_size) {
      if (!sink->bytes(f.data.data(), f.data.size())) return false;
      continue;
    }
    if (chunk.empty()) chunk.resize(1 << 20);
    for (uint64_t at = 0; at < f.generated_size; at += chunk.size()) {
      size_t len = (size_t)std::min<uint64_t>(chunk.size(), f.generated_size - at);
      xiso_generated_bytes(f.seed, at, chunk.data(), len);
      if (!sink->bytes(chunk.data(), len)) return false;
    }
  }
  // Pads the last file's data out to the end of its sector.
  return sink->zeros(image_end);
}

}  // namespace

// Upper case folds to lower, not the reverse, which decides where characters between the two cases
// sort: "a_" comes before "AB" because '_' is below 'b'.
bool xiso_builder_name_less(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = (uint8_t)a[i];
    uint8_t y = (uint8_t)b[i];
    if (x >= 'A' && x <= 'Z') x = (uint8_t)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (uint8_t)(y + 32);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Each byte depends only on its absolute offset and the low byte of the seed, so contents produced
// in chunks match those produced at once. The shifted term keeps the pattern from repeating every
// 256 bytes: with seed 0, offset 0 gives 0 and offset 512 gives 1.
void xiso_generated_bytes(uint32_t seed, uint64_t offset, uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint64_t v = offset + i;
    out[i] = (uint8_t)((v * 131u) ^ (v >> 9) ^ seed);
  }
}

std::vector<uint8_t> xiso_input_contents(const XisoInputFile& f) {
  if (!f.generated_size) return f.data;
  std::vector<uint8_t> out((size_t)f.generated_size);
  xiso_generated_bytes(f.seed, 0, out.data(), out.size());
  return out;
}

bool xiso_build(const std::vector<XisoInputFile>& files, const XisoBuildOptions& options,
                std::vector<uint8_t>* image, XisoLayout* layout) {
  image->clear();
  VectorSink sink;
  sink.out = image;
  return build(files, options, &sink, layout);
}

bool xiso_write(const std::string& path, const std::vector<XisoInputFile>& files, const XisoBuildOptions& options,
                XisoLayout* layout) {
  FileSink sink;
  sink.f = fopen(path.c_str(), "wb");
  if (!sink.f) return false;
  bool ok = build(files, options, &sink, layout);
  // fclose comes first in the expression so the file is closed even after a failed build; its
  // result counts because buffered data may fail to reach the disk only then.
  ok = fclose(sink.f) == 0 && ok;
  return ok;
}

