#include "files/archive_index.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

const uint64_t kMaxEntries = ((uint64_t)1 << 60) - 1;

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

ArchiveIndex* index_new() {
  void* block = calloc(1, sizeof(ArchiveIndex));
  if (!block) return nullptr;
  ArchiveIndex* index = new (block) ArchiveIndex;
  index->owned_buffer = nullptr;
  index->shared = nullptr;
  index->root = nullptr;
  index->nodes = nullptr;
  index->references.store(1, std::memory_order_relaxed);
  return index;
}

// Archive nodes are listed children first (each is prepended when indexed), so a node's
// own block (its entries and child nodes) is freed only after every node inside it.
void index_free(ArchiveIndex* index) {
  ArchiveNode* n = index->nodes;
  while (n) {
    ArchiveNode* next = n->next;
    free(n->entries);
    n = next;
  }
  free(index->root);
  free(index->owned_buffer);
  shared_buffer_release(&index->shared);
  index->~ArchiveIndex();
  free(index);
}

// Counts the directory entries of a node, checking every field against the node's bytes.
int count_entries(const ArchiveNode* node, const ArchiveLayout& l, uint64_t* count) {
  *count = 0;
  const uint8_t* d = node->data;
  uint64_t fields = (uint64_t)l.offset_width + l.size_width;
  uint64_t pos = l.directory_start;
  uint64_t n = 0;
  while (pos < l.directory_end) {
    if (l.directory_end - pos <= fields) return ZARN_EINVAL;
    uint64_t offset = load_be(d + pos, l.offset_width);
    uint64_t size = load_be(d + pos + l.offset_width, l.size_width);
    if (offset > node->size || size > node->size - offset) return ZARN_EINVAL;
    const uint8_t* name = d + pos + fields;
    const void* nul = memchr(name, 0, (size_t)(l.directory_end - pos - fields));
    if (!nul) return ZARN_EINVAL;
    pos = (uint64_t)((const uint8_t*)nul - d) + 1;
    if (++n > kMaxEntries) return ZARN_EOVERFLOW;
  }
  *count = n;
  return 0;
}

// Indexes one archive node: its entries and child nodes in one block; children that are
// archives go onto the work list. Also gives the farthest end of a member and the size of
// the largest member that is an archive (0 for none).
int index_node(ArchiveIndex* index, ArchiveNode* node, const ArchiveLayout& l, ArchiveNode** work,
               uint64_t* members_end, uint64_t* largest_archive) {
  *members_end = 0;
  *largest_archive = 0;
  uint64_t count = 0;
  int rc = count_entries(node, l, &count);
  if (rc) return rc;
  node->is_archive = 1;
  if (count == 0) return 0;
  if (count > SIZE_MAX / (sizeof(ArchiveEntry) + sizeof(ArchiveNode))) return ZARN_ENOMEM;
  void* block = malloc((size_t)count * (sizeof(ArchiveEntry) + sizeof(ArchiveNode)));
  if (!block) return ZARN_ENOMEM;
  ArchiveEntry* entries = (ArchiveEntry*)block;
  ArchiveNode* children = (ArchiveNode*)(entries + count);
  node->entries = entries;
  node->entry_count = count;
  node->next = index->nodes;
  index->nodes = node;

  uint64_t fields = (uint64_t)l.offset_width + l.size_width;
  uint64_t pos = l.directory_start;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = node->data + pos;
    uint64_t offset = load_be(e, l.offset_width);
    uint64_t size = load_be(e + l.offset_width, l.size_width);
    const char* name = (const char*)e + fields;
    pos += fields + strlen(name) + 1;  // the first pass found the NUL inside the directory
    ArchiveNode* child = &children[i];
    memset(child, 0, sizeof *child);
    child->data = node->data + offset;
    child->size = size;
    entries[i].name = name;
    entries[i].node = child;
    if (offset + size > *members_end) *members_end = offset + size;
    ArchiveLayout cl;
    int probe = archive_header_probe(child->data, child->size, &cl);
    if (probe < 0) {
      node->entry_count = i;
      return -probe;
    }
    if (probe == 1) {
      if (child->size >= node->size) {
        node->entry_count = i;
        return ZARN_ELOOP;
      }
      if (child->size > *largest_archive) *largest_archive = child->size;
      child->build_link = *work;
      *work = child;
    }
  }
  return 0;
}

// Every distinct directory of the tree, found by the archive's first byte: the node that
// owns its entries, what another node at the same bytes (an entry of another size, or a
// second entry naming the same member) needs in order to share them, and the number of
// entries a depth-first walk visits below it.
struct Directory {
  const uint8_t* data;
  ArchiveNode* node;
  uint64_t members_end;
  uint64_t largest_archive;
  uint64_t walk;
};

struct DirectoryTable {
  Directory* slots;  // open addressing; data null marks a free slot
  uint64_t capacity;  // a power of two, or 0
  uint64_t used;
};

uint64_t directory_slot(const DirectoryTable* t, const uint8_t* data) {
  uint64_t h = (uint64_t)(uintptr_t)data * 0x9E3779B97F4A7C15ull;
  return (h ^ (h >> 31)) & (t->capacity - 1);
}

Directory* directory_find(const DirectoryTable* t, const uint8_t* data) {
  if (t->capacity == 0) return nullptr;
  for (uint64_t i = directory_slot(t, data);; i = (i + 1) & (t->capacity - 1)) {
    if (t->slots[i].data == data) return &t->slots[i];
    if (!t->slots[i].data) return nullptr;
  }
}

int directory_add(DirectoryTable* t, const Directory& d) {
  if ((t->used + 1) * 2 > t->capacity) {
    uint64_t capacity = t->capacity ? t->capacity * 2 : 16;
    if (capacity > SIZE_MAX / sizeof(Directory)) return ZARN_ENOMEM;
    Directory* slots = (Directory*)calloc((size_t)capacity, sizeof(Directory));
    if (!slots) return ZARN_ENOMEM;
    DirectoryTable grown = {slots, capacity, 0};
    for (uint64_t i = 0; i < t->capacity; ++i) {
      if (!t->slots[i].data) continue;
      uint64_t k = directory_slot(&grown, t->slots[i].data);
      while (grown.slots[k].data) k = (k + 1) & (capacity - 1);
      grown.slots[k] = t->slots[i];
    }
    grown.used = t->used;
    free(t->slots);
    *t = grown;
  }
  uint64_t k = directory_slot(t, d.data);
  while (t->slots[k].data) k = (k + 1) & (t->capacity - 1);
  t->slots[k] = d;
  t->used++;
  return 0;
}

uint64_t add_saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The entries a depth-first walk of the whole tree visits, counting a shared directory once
// for every path to it. A member that is an archive is strictly smaller than the largest
// archive member of a directory that holds it, and a directory shared at another size has
// only archive members smaller than that size, so in the order of the largest archive
// member every directory comes after every directory below it.
int directory_walks(DirectoryTable* t, const uint8_t* root, uint64_t* walk) {
  *walk = 0;
  if (t->used == 0) return 0;
  if (t->used > SIZE_MAX / sizeof(Directory*)) return ZARN_ENOMEM;
  Directory** order = (Directory**)malloc((size_t)t->used * sizeof(Directory*));
  if (!order) return ZARN_ENOMEM;
  uint64_t n = 0;
  for (uint64_t i = 0; i < t->capacity; ++i)
    if (t->slots[i].data) order[n++] = &t->slots[i];
  std::sort(order, order + n,
            [](const Directory* a, const Directory* b) { return a->largest_archive < b->largest_archive; });
  for (uint64_t i = 0; i < n; ++i) {
    const ArchiveNode* node = order[i]->node;
    uint64_t w = node->entry_count;
    for (uint64_t e = 0; e < node->entry_count; ++e) {
      const ArchiveNode* child = node->entries[e].node;
      if (!child->is_archive) continue;
      const Directory* below = directory_find(t, child->data);
      if (below) w = add_saturated(w, below->walk);
    }
    order[i]->walk = w;
  }
  free(order);
  const Directory* top = directory_find(t, root);
  *walk = top ? top->walk : 0;
  return 0;
}

}  // namespace

int archive_header_probe(const void* data, uint64_t size, ArchiveLayout* layout) {
  if (layout) memset(layout, 0, sizeof *layout);
  if (!data || !layout || size < 2) return 0;
  const uint8_t* p = (const uint8_t*)data;
  ArchiveLayout l;
  if (p[0] == 0xC0 && p[1] == 0xFB) {
    if (size < 6) return -ZARN_EINVAL;
    l.directory_start = 6;
    l.directory_end = load_be(p + 2, 2) + 4;
    l.offset_width = 3;
    l.size_width = 3;
  } else {
    if (size < 4 || p[0] != 'B' || p[1] != 'I' || p[2] != 'G') return 0;
    if (size < 16) return -ZARN_EINVAL;
    uint8_t v = p[3];
    if (v < 0x30 || v > 0x7F) return -ZARN_ENOTSUP;
    l.directory_start = 16;
    l.directory_end = load_be(p + 12, 4);
    l.offset_width = 4;
    l.size_width = v <= 0x33 ? (uint32_t)(v - 0x30) : 4;
    if (l.directory_end == 0) return 0;
  }
  if (l.directory_end > size || l.directory_end < l.directory_start) return -ZARN_EINVAL;
  uint64_t e = l.directory_end;
  if (e > 7 && is_letter(p[e - 8]) && is_digit(p[e - 7]) && is_digit(p[e - 6]) && is_digit(p[e - 5])) {
    l.directory_end -= 8;
    if (l.directory_end < l.directory_start) return -ZARN_EINVAL;
  }
  *layout = l;
  return 1;
}

int archive_index_build(ArchiveIndex** slot, const uint8_t* data, uint64_t size) {
  if (!slot || *slot || (!data && size)) return ZARN_EINVAL;
  ArchiveIndex* index = index_new();
  if (!index) return ZARN_ENOMEM;
  index->root = (ArchiveNode*)calloc(1, sizeof(ArchiveNode));
  if (!index->root) {
    index_free(index);
    return ZARN_ENOMEM;
  }
  index->root->data = data;
  index->root->size = size;

  // Two entries may name the same member, or members may alias the same bytes at other
  // sizes: each distinct directory is indexed once and its entries shared, so aliasing
  // costs nothing. Distinct directories of a well-formed tree are disjoint parts of the
  // blob, so together they are never larger than it; directories that overlap each other
  // could otherwise make indexing grow with the square of the blob.
  uint64_t directory_budget = size;
  DirectoryTable seen = {nullptr, 0, 0};
  ArchiveNode* work = index->root;
  int rc = 0;
  while (work && rc == 0) {
    ArchiveNode* node = work;
    work = node->build_link;
    node->build_link = nullptr;
    ArchiveLayout l;
    int probe = archive_header_probe(node->data, node->size, &l);
    if (probe < 0) {
      rc = -probe;
      continue;
    }
    if (probe == 0) continue;
    Directory* known = directory_find(&seen, node->data);
    if (known && known->members_end <= node->size && known->largest_archive < node->size) {
      // The same directory, every member inside this size and every nested archive smaller
      // than it: exactly what indexing it again would build.
      node->entries = known->node->entries;
      node->entry_count = known->node->entry_count;
      node->is_archive = 1;
      continue;
    }
    // A directory seen before that does not fit this size fails below, as it must.
    uint64_t directory = l.directory_end - l.directory_start;
    if (directory > directory_budget) {
      rc = ZARN_EINVAL;
      continue;
    }
    directory_budget -= directory;
    Directory d = {node->data, node, 0, 0, 0};
    rc = index_node(index, node, l, &work, &d.members_end, &d.largest_archive);
    if (rc == 0 && !known) rc = directory_add(&seen, d);
  }
  // Sharing keeps the index small, but a walk of the tree visits a shared directory once per
  // path: a few aliased levels would make every walk of it exponential.
  uint64_t walk = 0;
  if (rc == 0) rc = directory_walks(&seen, index->root->data, &walk);
  if (rc == 0 && walk > size) rc = ZARN_EINVAL;
  free(seen.slots);
  if (rc) {
    index_free(index);
    return rc;
  }
  *slot = index;
  return 0;
}

int archive_index_open(ArchiveIndex** slot, uint8_t** buffer, uint64_t size) {
  if (!slot || *slot || !buffer || !*buffer) return ZARN_EINVAL;
  int rc = archive_index_build(slot, *buffer, size);
  if (rc) return rc;
  (*slot)->owned_buffer = *buffer;
  *buffer = nullptr;
  return 0;
}

int archive_index_open_shared(ArchiveIndex** slot, SharedBuffer* buffer, uint64_t offset, uint64_t length) {
  if (!slot || *slot || !buffer) return ZARN_EINVAL;
  uint64_t total = shared_buffer_size(buffer);
  if (offset > total || length > total - offset) return ZARN_ERANGE;
  if (!shared_buffer_retain(buffer)) return ZARN_EOVERFLOW;
  int rc = archive_index_build(slot, shared_buffer_data(buffer) + offset, length);
  if (rc) {
    shared_buffer_release(&buffer);
    return rc;
  }
  (*slot)->shared = buffer;
  return 0;
}

ArchiveNode* archive_index_root(ArchiveIndex* index) { return index ? index->root : nullptr; }

int archive_index_retain(ArchiveIndex* index) {
  if (!index) return ZARN_EINVAL;
  uint64_t n = index->references.load(std::memory_order_relaxed);
  do {
    if (n == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!index->references.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return 0;
}

void archive_index_release(ArchiveIndex** slot) {
  if (!slot || !*slot) return;
  ArchiveIndex* index = *slot;
  *slot = nullptr;
  if (index->references.fetch_sub(1, std::memory_order_acq_rel) == 1) index_free(index);
}
