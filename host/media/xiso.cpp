/*
 * Opens a disc image or a package through a MediaSource and turns its directory into one catalogue
 * of entries sorted by case-folded path. xiso_open picks the loader from the first bytes: a disc's
 * directory trees are walked and then sorted, while a package's table must already be in order.
 * Lookups binary-search that catalogue and hand out XisoEntryRef snapshots, which reads and
 * handles check again before use. Catalogue and pool stay unchanged once xiso_open returns; the
 * mutex guards the lease list and its counters, and xiso_close refuses while leases are held.
 */
#include "host/media/xiso.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "host/common/bytes.h"
#include "host/common/generation.h"
#include "host/common/ranges.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"

const char kPackageMagic[8] = {'Z', 'A', 'R', 'N', 'P', 'A', 'K', '1'};

namespace {

// Bounds on what one image may make us hold or read while loading: far above any real
// disc, low enough that a hostile file cannot exhaust memory or run for hours.
const uint64_t kMaxPathBytes = 67108864;        // all full paths together
const uint64_t kMaxDirectoryBytes = 268435456;  // all directory tables together
const uint64_t kSector = 2048;
// Distance from a volume's start to its descriptor sector: 0x10000 is 65536 bytes, or 32 sectors.
const uint64_t kVolumeOffset = 0x10000;
// Exactly 20 characters with no terminator, so it must be compared with memcmp and an explicit
// length.
const char kVolumeMagic[20] = {'M', 'I', 'C', 'R', 'O', 'S', 'O', 'F', 'T', '*',
                               'X', 'B', 'O', 'X', '*', 'M', 'E', 'D', 'I', 'A'};

// offset is absolute within the source, with the volume base already added. The path is held as a
// pool offset rather than a pointer because the pool can move while it grows.
struct XisoEntry {
  uint64_t path_offset;  // into the path pool
  uint64_t path_length;
  uint64_t offset;
  uint64_t size;
  uint32_t attributes;
};

MediaResult result(uint32_t kind, int err = 0) { return media_result_make(kind, err); }

// ASCII only and independent of the locale. Sorting, lookup and the device name test all go
// through it, so a change here changes the catalogue order.
inline uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c; }

// Tests the part before the first dot, with trailing spaces dropped, so "con.txt" and "NUL .bin"
// both match.
bool is_device_base(const char* c, uint64_t n) {
  uint64_t base = 0;
  while (base < n && c[base] != '.') ++base;
  while (base > 0 && c[base - 1] == ' ') --base;
  // Reads three characters unconditionally; the callers below check the base length first.
  auto eq = [&](const char* w) {
    for (int i = 0; i < 3; ++i)
      if (fold((uint8_t)c[i]) != (uint8_t)w[i]) return false;
    return true;
  };
  if (base == 3) return eq("con") || eq("prn") || eq("aux") || eq("nul");
  // Matches com1 to com9 and lpt1 to lpt9. "com0" and "com10" pass as ordinary names, the latter
  // because its base is five characters long.
  if (base == 4 && (eq("com") || eq("lpt"))) return c[3] >= '1' && c[3] <= '9';
  return false;
}

}  // namespace

// One lease: a node in the filesystem's list that owns its own reader. slot records the address of
// the caller's variable, and xiso_handle_close accepts the handle only through that same variable,
// so it must not move while the lease is held.
struct XisoHandle {
  XisoHandle* next;
  XisoHandle** slot;
  MediaReader* reader;
  XisoEntryRef ref;
  uint32_t has_ref;
  uint32_t live;
};

struct XisoFilesystem {
  // Held by pointer because the structure comes from calloc and goes to free, so no constructor or
  // destructor would run for a member object.
  std::mutex* mutex;
  uint32_t mutex_ready;
  // Live leases, which block xiso_close. lease_records counts list nodes and is what
  // XISO_MAX_LEASES limits.
  uint32_t held_leases;
  uint32_t lease_records;
  uint32_t owns_paths;
  XisoHandle* leases;
  MediaSource* source;
  MediaReader* reader;
  MediaDescription description;
  // Nonzero after a successful open. It is copied into references so that one from another
  // filesystem is refused.
  uint64_t generation;
  // Start of the volume within the source. It stays 0 for a package, as do root_sector and
  // root_size.
  uint64_t base;
  uint32_t root_sector;
  uint32_t root_size;
  uint32_t count;
  uint8_t* name_table;
  // Sorted by xiso_name_compare with no two equal paths once loading has succeeded; lower_bound
  // depends on both.
  XisoEntry* entries;
  // Loading state and the path pool the entries point into.
  uint32_t capacity;
  // Paths lie back to back without terminators, so a path has to be used together with its length.
  char* pool;
  uint64_t pool_length;
  uint64_t pool_capacity;
  uint64_t directory_bytes;
  uint64_t* visited;  // open-addressing set of directory table offsets (+1, 0 = empty)
  uint64_t visited_capacity;
  uint64_t visited_count;
};

namespace {

GenerationCounter g_fs_generation{0};

// Keeps system errors apart from other source failures; the errno survives in both cases.
MediaResult map_source_result(MediaResult r) {
  if (media_result_ok(r)) return 0;
  if (media_result_kind(r) == MEDIA_SOURCE_SYSTEM) return result(XISO_SYSTEM, media_result_errno(r));
  return result(XISO_SOURCE_FAILURE, media_result_errno(r));
}

// For structures that must be complete: a read that succeeds but delivers fewer bytes is turned
// into a failure, so the loaders never parse a partly filled buffer.
MediaResult read_exact(XisoFilesystem* fs, uint64_t offset, void* dst, uint64_t length) {
  uint64_t done = 0;
  MediaResult r = media_source_read(fs->source, fs->reader, offset, dst, length, &done);
  if (!media_result_ok(r)) return map_source_result(r);
  if (done != length) return result(XISO_SOURCE_FAILURE);
  return 0;
}

const char* entry_path(const XisoFilesystem* fs, const XisoEntry* e) { return fs->pool + e->path_offset; }

// Appends parent + "/" + name to the pool; the new path's offset goes to *out.
MediaResult pool_append_path(XisoFilesystem* fs, uint64_t parent_offset, uint64_t parent_length,
                             const uint8_t* name, uint64_t name_length, uint64_t* out_offset,
                             uint64_t* out_length) {
  // The separator is counted only below the root: parent "media" (5) and name "a.bin" (5) give 11
  // bytes, while the same name at the root gives 5 and no leading slash.
  uint64_t length = parent_length + (parent_length ? 1 : 0) + name_length;
  if (fs->pool_length + length > kMaxPathBytes) return result(XISO_MALFORMED);
  if (fs->pool_length + length > fs->pool_capacity) {
    // Capacity doubles from 65536, so a need of 65537 bytes allocates 131072.
    uint64_t cap = fs->pool_capacity ? fs->pool_capacity : 65536;
    while (cap < fs->pool_length + length) cap *= 2;
    char* grown = (char*)realloc(fs->pool, (size_t)cap);
    if (!grown) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
    // realloc may have moved the pool. The parent is passed as an offset for that reason, and its
    // address is formed only after this point.
    fs->pool = grown;
    fs->pool_capacity = cap;
  }
  char* dst = fs->pool + fs->pool_length;
  if (parent_length) {
    memmove(dst, fs->pool + parent_offset, (size_t)parent_length);
    dst[parent_length] = '/';
    memcpy(dst + parent_length + 1, name, (size_t)name_length);
  } else {
    memcpy(dst, name, (size_t)name_length);
  }
  *out_offset = fs->pool_length;
  *out_length = length;
  fs->pool_length += length;
  return 0;
}

MediaResult entries_append(XisoFilesystem* fs, uint64_t path_offset, uint64_t path_length, uint64_t offset,
                           uint64_t size, uint32_t attributes) {
  if (fs->count >= XISO_MAX_ENTRIES) return result(XISO_MALFORMED);
  if (fs->count == fs->capacity) {
    // Grows 128, 256, 512 and so on, clipped to the entry limit. The count check above ensures
    // that the clipped size still has room for one more.
    uint32_t cap = fs->capacity ? fs->capacity * 2 : 128;
    if (cap > XISO_MAX_ENTRIES) cap = XISO_MAX_ENTRIES;
    XisoEntry* grown = (XisoEntry*)realloc(fs->entries, (size_t)cap * sizeof(XisoEntry));
    if (!grown) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
    fs->entries = grown;
    fs->capacity = cap;
  }
  XisoEntry* e = &fs->entries[fs->count++];
  e->path_offset = path_offset;
  e->path_length = path_length;
  e->offset = offset;
  e->size = size;
  e->attributes = attributes;
  return 0;
}

// 0 when inserted, XISO_MALFORMED when already present (a loop), XISO_NO_RESOURCES when
// the set is full or out of memory.
MediaResult visited_insert(XisoFilesystem* fs, uint64_t offset) {
  if (fs->visited_count >= XISO_MAX_ENTRIES) return result(XISO_NO_RESOURCES);
  // Keeps the table at most half full, so the probe loops below always meet an empty slot and end.
  // With 256 slots, the 129th insert needs 258 and doubles the table to 512.
  if ((fs->visited_count + 1) * 2 > fs->visited_capacity) {
    uint64_t cap = fs->visited_capacity ? fs->visited_capacity * 2 : 256;
    uint64_t* grown = (uint64_t*)calloc((size_t)cap, sizeof(uint64_t));
    if (!grown) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
    for (uint64_t i = 0; i < fs->visited_capacity; ++i) {
      uint64_t v = fs->visited[i];
      if (!v) continue;
      // Positions depend on the mask, so values are hashed again for the new size rather than
      // copied across. The mask works only because capacities are powers of two.
      uint64_t h = (v * 0x9E3779B97F4A7C15ull) & (cap - 1);
      while (grown[h]) h = (h + 1) & (cap - 1);
      grown[h] = v;
    }
    free(fs->visited);
    fs->visited = grown;
    fs->visited_capacity = cap;
  }
  // Stored one higher, since 0 marks an empty slot and offset 0 would otherwise be lost.
  uint64_t v = offset + 1;
  uint64_t mask = fs->visited_capacity - 1;
  uint64_t h = (v * 0x9E3779B97F4A7C15ull) & mask;
  while (fs->visited[h]) {
    if (fs->visited[h] == v) return result(XISO_MALFORMED);
    h = (h + 1) & mask;
  }
  fs->visited[h] = v;
  fs->visited_count += 1;
  return 0;
}

// Scratch buffers for one directory table: its bytes, a flag per byte already claimed by an entry,
// and the node offsets still to visit. A recursing dir_load keeps its set allocated until the
// subdirectory is done.
struct DirWork {
  uint8_t* table;
  uint8_t* used;
  uint32_t* stack;
};

void dir_work_free(DirWork* w) {
  free(w->table);
  free(w->used);
  free(w->stack);
}

// Walks one directory table, a binary tree of entries, with an explicit stack and recurses only
// into subdirectories. The links' ordering is not relied on: entries are appended as they are met
// and sort_entries orders them later. Partial results stay in fs on failure, for fs_free to
// release.
MediaResult dir_load(XisoFilesystem* fs, uint32_t sector, uint32_t size, uint64_t parent_offset,
                     uint64_t parent_length, uint32_t depth) {
  const uint64_t image = fs->description.size;
  if (size > XISO_MAX_DIRECTORY_TABLE || depth > XISO_MAX_DEPTH) return result(XISO_MALFORMED);
  // Widened before multiplying: a 32-bit sector number times 2048 needs up to 43 bits. The size is
  // then compared with the space left, which avoids an addition that could wrap.
  uint64_t table_offset = fs->base + (uint64_t)sector * kSector;
  if (table_offset < fs->base || table_offset > image || size > image - table_offset)
    return result(XISO_MALFORMED);
  // An empty directory returns before it is recorded as visited, so several empty ones may name
  // the same sector.
  if (size == 0) return 0;
  // A table can be entered once per image. This stops cycles, and it also refuses two directories
  // that share one table.
  MediaResult r = visited_insert(fs, table_offset);
  if (!media_result_ok(r)) return r;
  fs->directory_bytes += size;
  // Counted before the allocation and the read, so the limit also bounds the total work over many
  // separate tables.
  if (fs->directory_bytes > kMaxDirectoryBytes) return result(XISO_MALFORMED);

  DirWork w = {nullptr, nullptr, nullptr};
  w.table = (uint8_t*)malloc(size);
  if (!w.table) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  r = read_exact(fs, table_offset, w.table, size);
  if (!media_result_ok(r)) {
    dir_work_free(&w);
    return r;
  }
  // A table filled entirely with 0x00 or 0xFF counts as an empty directory. The test comes before
  // the minimum size check, so a short filler table is accepted too.
  bool all_zero = true;
  bool all_ff = true;
  for (uint32_t i = 0; i < size && (all_zero || all_ff); ++i) {
    if (w.table[i] != 0x00) all_zero = false;
    if (w.table[i] != 0xFF) all_ff = false;
  }
  if (all_zero || all_ff) {
    dir_work_free(&w);
    return 0;
  }
  // 14 bytes is the fixed part of an entry: two 16-bit links, a 32-bit sector, a 32-bit size, an
  // attribute byte and the name length.
  if (size < 14) {
    dir_work_free(&w);
    return result(XISO_MALFORMED);
  }
  // Links address 4-byte units, so a table has about size / 4 possible node positions; the extra
  // slot covers rounding and the root.
  const uint32_t stack_capacity = size / 4 + 1;
  w.used = (uint8_t*)calloc(size, 1);
  w.stack = (uint32_t*)malloc((size_t)stack_capacity * sizeof(uint32_t));
  if (!w.used || !w.stack) {
    dir_work_free(&w);
    return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  }
  uint32_t top = 0;
  w.stack[top++] = 0;
  r = 0;
  while (top > 0) {
    uint32_t at = w.stack[--top];
    // at is below size because links are checked before they are pushed, so the subtraction cannot
    // wrap. The used test catches a link back to an entry already taken or into the middle of one.
    if (size - at < 14 || w.used[at]) {
      r = result(XISO_MALFORMED);
      break;
    }
    const uint8_t* e = w.table + at;
    // Links count 4-byte units from the start of the table, so 5 means byte 20. Zero means no
    // child; the root at offset 0 therefore cannot be linked to.
    uint16_t left = load_le16(e);
    uint16_t right = load_le16(e + 2);
    uint32_t data_sector = load_le32(e + 4);
    uint32_t data_size = load_le32(e + 8);
    uint8_t attributes = e[12];
    uint8_t name_length = e[13];
    const uint8_t* name = e + 14;
    uint64_t end = (uint64_t)at + 14 + name_length;
    bool bad = end > size || name_length == 0 || (name_length == 1 && name[0] == '.') ||
               (name_length == 2 && name[0] == '.' && name[1] == '.');
    // An entry never spans two sectors of its table.
    if (!bad && at / kSector != (end - 1) / kSector) bad = true;
    // A separator inside a name would create a path level that the directory tree does not have.
    for (uint32_t i = 0; !bad && i < name_length; ++i) {
      uint8_t c = name[i];
      if (c < 0x20 || c > 0x7E || c == '\\' || c == '/') bad = true;
    }
    if (!bad && parent_length + (parent_length ? 1 : 0) + name_length > XISO_MAX_PATH) bad = true;
    if (bad) {
      r = result(XISO_MALFORMED);
      break;
    }
    // Padding up to the next multiple of four belongs to the entry: at 20 with a 5-byte name, end
    // is 39 and bytes 20 to 39 are claimed. The clamp covers a table whose size is not a multiple
    // of four.
    uint64_t mark_end = (end + 3) & ~(uint64_t)3;
    if (mark_end > size) mark_end = size;
    // Accepted entries must claim fresh bytes. This refuses overlaps and bounds the walk, since
    // the table can run out of unclaimed bytes but links cannot keep it going.
    for (uint64_t b = at; b < mark_end; ++b) {
      if (w.used[b]) {
        bad = true;
        break;
      }
      w.used[b] = 1;
    }
    if (!bad && left && (uint32_t)left * 4 >= size) bad = true;
    if (!bad && right && (uint32_t)right * 4 >= size) bad = true;
    // Both children may be pushed below, so room for two is required even when only one link is
    // set.
    if (!bad && top + 2 > stack_capacity) bad = true;
    uint64_t data_offset = fs->base + (uint64_t)data_sector * kSector;
    // Applies to files and directories alike. Later reads can add an offset within the entry to
    // data_offset without leaving the image.
    if (!bad && (data_offset > image || data_size > image - data_offset)) bad = true;
    if (!bad && (attributes & XISO_ATTR_DIRECTORY) && data_size > XISO_MAX_DIRECTORY_TABLE) bad = true;
    if (bad) {
      r = result(XISO_MALFORMED);
      break;
    }
    if (left) w.stack[top++] = (uint32_t)left * 4;
    if (right) w.stack[top++] = (uint32_t)right * 4;
    uint64_t path_offset = 0;
    uint64_t path_length = 0;
    // The offset returned here becomes the parent path for the recursion below; a pointer would go
    // stale when the children grow the pool.
    r = pool_append_path(fs, parent_offset, parent_length, name, name_length, &path_offset, &path_length);
    if (!media_result_ok(r)) break;
    r = entries_append(fs, path_offset, path_length, data_offset, data_size, attributes);
    if (!media_result_ok(r)) break;
    if (attributes & XISO_ATTR_DIRECTORY) {
      r = dir_load(fs, data_sector, data_size, path_offset, path_length, depth + 1);
      if (!media_result_ok(r)) break;
    }
  }
  dir_work_free(&w);
  return r;
}

// One entry's place in the sort: where its folded path lies in the folded copy of the pool.
struct SortKey {
  uint64_t offset;
  uint32_t length;
  uint32_t index;
};

// Eight folded bytes of a path from byte d on, as a big-endian number, zero past its end.
inline uint64_t sort_chunk(const SortKey& k, uint32_t d, const uint8_t* folded) {
  // Zero padding puts a path that ends here below one that continues, because the loaders refuse
  // name bytes under 0x20.
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (k.length > d) memcpy(b, folded + k.offset + d, k.length - d < 8 ? k.length - d : 8);
  uint64_t v;
  memcpy(&v, b, 8);
  // On a little-endian host the swap makes the first character the most significant, so comparing
  // integers gives memcmp order. "ab" becomes 0x6162000000000000.
  return __builtin_bswap64(v);
}

// The order of xiso_name_compare for two paths whose first d folded bytes are equal.
bool sort_less_from(const SortKey& a, const SortKey& b, uint32_t d, const uint8_t* folded) {
  uint32_t n = a.length < b.length ? a.length : b.length;
  if (n > d) {
    int c = memcmp(folded + a.offset + d, folded + b.offset + d, n - d);
    if (c != 0) return c < 0;
  }
  return a.length < b.length;
}

// A three-way radix quicksort on 8-byte chunks of the folded paths (all of which share their
// first d bytes): the long prefixes that disc paths share are compared once per level, not
// once per comparison. Equal chunks with a path ending inside them leave that path a prefix
// of the others, so it goes first, by length. Deep or small ranges finish with a plain sort.
void sort_keys(SortKey* a, size_t n, uint32_t d, const uint8_t* folded, int budget) {
  while (n > 1) {
    // Each partitioning pass uses up one unit of budget, so unlucky pivots end in std::sort
    // instead of deep recursion. Ranges below 24 keys go there directly.
    if (n < 24 || budget-- <= 0) {
      std::sort(a, a + n, [d, folded](const SortKey& x, const SortKey& y) { return sort_less_from(x, y, d, folded); });
      return;
    }
    uint64_t p0 = sort_chunk(a[0], d, folded), p1 = sort_chunk(a[n / 2], d, folded), p2 = sort_chunk(a[n - 1], d, folded);
    // The median of the first, middle and last chunk, which keeps already sorted input from
    // splitting badly.
    uint64_t pivot = p0 < p1 ? (p1 < p2 ? p1 : (p0 < p2 ? p2 : p0)) : (p0 < p2 ? p0 : (p1 < p2 ? p2 : p1));
    size_t lt = 0, i = 0, gt = n;  // [0, lt) below, [lt, i) equal, [gt, n) above
    while (i < gt) {
      uint64_t c = sort_chunk(a[i], d, folded);
      if (c < pivot) {
        std::swap(a[lt++], a[i++]);
      } else if (c > pivot) {
        // i stays put, because the key swapped in from the end has not been examined yet.
        std::swap(a[i], a[--gt]);
      } else {
        ++i;
      }
    }
    // Both outer ranges still agree only on the first d bytes, so d is unchanged for them. budget
    // is passed by value, and the two calls do not draw on each other's share.
    sort_keys(a, lt, d, folded, budget);
    sort_keys(a + gt, n - gt, d, folded, budget);
    // The equal range: paths ending within these 8 bytes first, shorter first.
    SortKey* eq = a + lt;
    size_t m = gt - lt, done = 0;
    for (size_t k = 0; k < m; ++k)
      if (eq[k].length <= d + 8) std::swap(eq[done++], eq[k]);
    std::sort(eq, eq + done, [](const SortKey& x, const SortKey& y) { return x.length < y.length; });
    // The remaining keys are longer than d + 8 and agree on that many bytes, so the loop goes on
    // with them eight bytes further instead of recursing.
    a = eq + done;
    n = m - done;
    d += 8;
  }
}

// Sorts small keys over a folded copy of the pool, then moves the entries into place through their
// index. Both branches must give the order of xiso_name_compare, since lower_bound searches with
// that function.
void sort_entries(XisoFilesystem* fs) {
  const char* pool = fs->pool;
  uint32_t count = fs->count;
  // At least one byte or element is requested because malloc(0) may return null, which would look
  // like a lack of memory for an empty disc.
  uint8_t* folded = (uint8_t*)malloc(fs->pool_length ? (size_t)fs->pool_length : 1);
  SortKey* keys = (SortKey*)malloc(sizeof(SortKey) * (count ? count : 1));
  XisoEntry* sorted = (XisoEntry*)malloc(sizeof(XisoEntry) * (count ? count : 1));
  if (!folded || !keys || !sorted) {
    // Short of memory: the same order, folding at every comparison.
    free(folded);
    free(keys);
    free(sorted);
    std::sort(fs->entries, fs->entries + count, [pool](const XisoEntry& a, const XisoEntry& b) {
      return xiso_name_compare(pool + a.path_offset, a.path_length, pool + b.path_offset, b.path_length) < 0;
    });
    return;
  }
  // Folding keeps the length, so an entry's path_offset is valid in the copy as well.
  for (uint64_t i = 0; i < fs->pool_length; ++i) folded[i] = fold((uint8_t)pool[i]);
  for (uint32_t i = 0; i < count; ++i) {
    const XisoEntry* e = &fs->entries[i];
    keys[i] = SortKey{e->path_offset, (uint32_t)e->path_length, i};
  }
  sort_keys(keys, count, 0, folded, 64);
  for (uint32_t i = 0; i < count; ++i) sorted[i] = fs->entries[keys[i].index];
  // An empty disc has no entry array at all.
  if (count) memcpy(fs->entries, sorted, sizeof(XisoEntry) * count);
  free(sorted);
  free(keys);
  free(folded);
}

MediaResult xdvdfs_load(XisoFilesystem* fs) {
  // Candidate volume starts. All that fit in the image are probed, because exactly one must carry
  // the descriptor.
  static const uint64_t kBases[5] = {0, 0xFD90, 0x30600, 0xFD90000, 0x18300000};
  const uint64_t image = fs->description.size;
  uint8_t sector[2048];
  uint32_t matches = 0;
  for (uint64_t base : kBases) {
    // The image must hold the entire 0x800-byte descriptor sector at this base, otherwise the
    // candidate is skipped rather than treated as an error.
    if (image < base + kVolumeOffset + 0x800) continue;
    MediaResult r = read_exact(fs, base + kVolumeOffset, sector, sizeof(sector));
    if (!media_result_ok(r)) return r;
    if (memcmp(sector, kVolumeMagic, 20) != 0) continue;
    // The magic is repeated in the last 20 bytes of the sector: 0x7EC is 2028, and 2028 + 20 =
    // 2048. A matching head with a different tail fails the load instead of moving on to the next
    // base.
    if (memcmp(sector + 0x7EC, kVolumeMagic, 20) != 0) return result(XISO_MALFORMED);
    ++matches;
    fs->base = base;
    fs->root_sector = load_le32(sector + 20);
    fs->root_size = load_le32(sector + 24);
  }
  // No volume and more than one volume are both refused, as the latter would leave the choice of
  // root ambiguous.
  if (matches != 1) return result(XISO_MALFORMED);
  // The root has an empty path and gets no entry of its own, so its children's paths begin without
  // a slash.
  MediaResult r = dir_load(fs, fs->root_sector, fs->root_size, 0, 0, 0);
  free(fs->visited);
  fs->visited = nullptr;
  fs->visited_capacity = 0;
  fs->visited_count = 0;
  if (!media_result_ok(r)) return r;
  sort_entries(fs);
  // Sorting has made equal paths neighbours, so comparing adjacent pairs finds all duplicates.
  // Names that differ only in case count as equal, since a lookup could not tell them apart.
  for (uint32_t i = 1; i < fs->count; ++i) {
    const XisoEntry* a = &fs->entries[i - 1];
    const XisoEntry* b = &fs->entries[i];
    if (xiso_name_compare(entry_path(fs, a), a->path_length, entry_path(fs, b), b->path_length) == 0)
      return result(XISO_MALFORMED);
  }
  return 0;
}

// Index of the first of the first count entries that does not sort before path.
uint32_t lower_bound(const XisoFilesystem* fs, uint32_t count, const char* path, uint64_t length) {
  // The answer stays within [lo, hi]. A result equal to count means that all searched entries sort
  // before path. count is a parameter because a package is searched while its catalogue is still
  // being filled.
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const XisoEntry* e = &fs->entries[mid];
    if (xiso_name_compare(entry_path(fs, e), e->path_length, path, length) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Index of the entry whose path equals (bytes exactly) path, among the first count entries.
bool find_exact(const XisoFilesystem* fs, uint32_t count, const char* path, uint64_t length, uint32_t* index) {
  // Case matters here, unlike in xiso_lookup: a child of "Media" needs a parent spelled "Media".
  // Folded paths are unique, so the one position found is the only candidate.
  uint32_t lo = lower_bound(fs, count, path, length);
  if (lo >= count) return false;
  const XisoEntry* e = &fs->entries[lo];
  if (e->path_length != length || memcmp(entry_path(fs, e), path, (size_t)length) != 0) return false;
  *index = lo;
  return true;
}

// Builds the catalogue from a package's name table. Records hold no offsets: file data follows the
// table back to back in record order, so offsets are a running sum of sizes. Buffers allocated
// before a failure stay in fs and are released by fs_free.
MediaResult package_index_load(XisoFilesystem* fs, const uint8_t header[88]) {
  const uint64_t image = fs->description.size;
  uint32_t count = load_le32(header + 8);
  uint32_t table_length = load_le32(header + 12);
  uint32_t native_length = load_le32(header + 16);
  uint32_t reserved = load_le32(header + 20);
  // A record takes at least 13 bytes, 12 fixed and one of path, so the count is checked against
  // the table length before anything is allocated from it. Unlike a disc, a package with no
  // entries is refused.
  if (count < 1 || count > XISO_MAX_ENTRIES || table_length > PACKAGE_MAX_NAME_TABLE ||
      (uint64_t)table_length < 13ull * count || native_length != PACKAGE_NATIVE_TABLE_SIZE || reserved != 0 ||
      image < PACKAGE_NAME_TABLE_OFFSET + table_length)
    return result(XISO_MALFORMED);
  fs->name_table = (uint8_t*)malloc(table_length);
  if (!fs->name_table) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  MediaResult r = read_exact(fs, PACKAGE_NAME_TABLE_OFFSET, fs->name_table, table_length);
  if (!media_result_ok(r)) return r;
  uint8_t digest[32];
  if (sha256_buffer(fs->name_table, table_length, digest) != 0) return result(XISO_NAME_TABLE_DIGEST);
  // The digest is compared before any record is parsed, so a damaged table is reported as such and
  // not as malformed.
  if (!digest32_equal(digest, header + PACKAGE_NAME_DIGEST_OFFSET)) return result(XISO_NAME_TABLE_DIGEST);

  // The table holds every path once, so the pool never needs more than its length.
  fs->pool = (char*)malloc(table_length);
  fs->entries = (XisoEntry*)malloc((size_t)count * sizeof(XisoEntry));
  if (!fs->pool || !fs->entries) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  fs->pool_capacity = table_length;
  fs->capacity = count;

  const uint8_t* t = fs->name_table;
  // at walks the name table and stays at or below table_length; data walks the file contents and
  // stays at or below the image size. The subtractions in the loop rely on this.
  uint64_t at = 0;
  uint64_t data = PACKAGE_NAME_TABLE_OFFSET + table_length;
  for (uint32_t i = 0; i < count; ++i) {
    if (table_length - at < 12) return result(XISO_MALFORMED);
    uint32_t path_length = load_le32(t + at);
    uint32_t size = load_le32(t + at + 4);
    uint32_t attributes = load_le32(t + at + 8);
    at += 12;
    if (path_length > table_length - at) return result(XISO_MALFORMED);
    const char* path = (const char*)(t + at);
    if (!package_path_valid(path, path_length) || attributes > 255) return result(XISO_MALFORMED);
    if ((attributes & XISO_ATTR_DIRECTORY) && size != 0) return result(XISO_MALFORMED);
    if (data > image || size > image - data) return result(XISO_MALFORMED);
    // Strictly ascending order is required, which rules out duplicates and makes sort_entries
    // unnecessary here. It also places a directory before its contents, since a prefix sorts
    // first.
    if (i > 0) {
      const XisoEntry* prev = &fs->entries[i - 1];
      if (xiso_name_compare(entry_path(fs, prev), prev->path_length, path, path_length) >= 0)
        return result(XISO_MALFORMED);
    }
    // Ends just after the last slash: for "media/sfx/a.wav" it is 10, and the parent looked up is
    // the first 9 bytes, "media/sfx". It must be among the i entries already read and be a
    // directory.
    uint64_t slash = path_length;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    if (slash > 0) {
      uint32_t parent = 0;
      if (!find_exact(fs, i, path, slash - 1, &parent) ||
          !(fs->entries[parent].attributes & XISO_ATTR_DIRECTORY))
        return result(XISO_MALFORMED);
    }
    memcpy(fs->pool + fs->pool_length, path, path_length);
    XisoEntry* e = &fs->entries[i];
    e->path_offset = fs->pool_length;
    e->path_length = path_length;
    e->offset = data;
    e->size = size;
    e->attributes = attributes;
    fs->pool_length += path_length;
    fs->count = i + 1;
    at += path_length;
    data += size;
  }
  // Both walks must end exactly at their limits, so trailing bytes in the table or after the last
  // file are refused.
  if (at != table_length || data != image) return result(XISO_MALFORMED);
  free(fs->name_table);
  fs->name_table = nullptr;
  return 0;
}

// Works on a partly built filesystem, because calloc left unused pointers null. It does not close
// the main reader; callers do that first.
void fs_free(XisoFilesystem* fs) {
  XisoHandle* h = fs->leases;
  while (h) {
    XisoHandle* next = h->next;
    free(h);
    h = next;
  }
  free(fs->visited);
  free(fs->name_table);
  free(fs->entries);
  free(fs->pool);
  delete fs->mutex;
  free(fs);
}

// Copies the entry together with both generations, so that xiso_entry_ref_valid can later compare
// the reference with the catalogue.
void fill_ref(const XisoFilesystem* fs, uint32_t index, XisoEntryRef* out) {
  const XisoEntry* e = &fs->entries[index];
  out->filesystem_generation = fs->generation;
  out->source_generation = fs->description.generation;
  out->offset = e->offset;
  out->size = e->size;
  out->index = index;
  out->directory = (e->attributes & XISO_ATTR_DIRECTORY) ? 1 : 0;
  out->attributes = e->attributes;
  out->reserved = 0;
}

}  // namespace

// Compares folded bytes, then lengths, so a prefix sorts first: "Data" against "data/x" agrees on
// four bytes and 4 < 6 gives -1. The catalogue order and the binary search both rest on this
// function.
int xiso_name_compare(const char* a, uint64_t a_length, const char* b, uint64_t b_length) {
  uint64_t n = a_length < b_length ? a_length : b_length;
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t x = fold((uint8_t)a[i]);
    uint8_t y = fold((uint8_t)b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

int package_path_valid(const char* path, uint64_t length) {
  if (!path || length < 1 || length > XISO_MAX_PATH) return 0;
  uint32_t components = 0;
  uint64_t start = 0;
  // Runs one step past the last character so that the end of the path closes the final component
  // just as a slash does.
  for (uint64_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '/') continue;
    const char* c = path + start;
    uint64_t n = i - start;
    if (++components > XISO_MAX_DEPTH) return 0;
    // An empty component means a leading, trailing or doubled slash.
    if (n < 1 || n > 255) return 0;
    if (c[n - 1] == ' ' || c[n - 1] == '.') return 0;
    if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) return 0;
    for (uint64_t k = 0; k < n; ++k) {
      uint8_t ch = (uint8_t)c[k];
      if (ch < 0x20 || ch > 0x7E) return 0;
      // strchr would also match the terminator of its list, but the range check above has already
      // refused a zero byte.
      if (strchr("<>:/\\|?*\"", ch)) return 0;
    }
    if (is_device_base(c, n)) return 0;
    start = i + 1;
  }
  return 1;
}

// Looser than package_path_valid, since disc names may contain characters or device names that a
// package may not. It still refuses empty, "." and ".." components, so "/a", "a//b" and "a/" are
// malformed rather than not found.
int xiso_lookup_path_valid(const char* path, uint64_t length) {
  if (!path || length < 1 || length > XISO_MAX_PATH) return 0;
  uint64_t start = 0;
  for (uint64_t i = 0; i <= length; ++i) {
    if (i < length) {
      uint8_t ch = (uint8_t)path[i];
      if (ch < 0x20 || ch > 0x7E || ch == '\\') return 0;
      if (ch != '/') continue;
    }
    uint64_t n = i - start;
    const char* c = path + start;
    if (n == 0 || (n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) return 0;
    start = i + 1;
  }
  return 1;
}

// *slot must be null on entry and is set only on success. The source is kept by pointer, not
// owned, and has to outlive the filesystem.
MediaResult xiso_open(XisoFilesystem** slot, MediaSource* source) {
  if (!slot || *slot || !source) return result(XISO_BAD_ARGUMENT);
  XisoFilesystem* fs = (XisoFilesystem*)calloc(1, sizeof(XisoFilesystem));
  if (!fs) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  fs->mutex = new (std::nothrow) std::mutex();
  if (!fs->mutex) {
    free(fs);
    return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  }
  fs->mutex_ready = 1;
  fs->owns_paths = 1;
  fs->source = source;
  MediaResult r = media_reader_open(source, &fs->reader);
  if (!media_result_ok(r)) {
    fs_free(fs);
    return result(XISO_SOURCE_FAILURE, media_result_errno(r));
  }
  r = media_reader_describe(source, fs->reader, &fs->description);
  if (!media_result_ok(r)) r = result(XISO_SOURCE_FAILURE, media_result_errno(r));
  uint8_t header[88];
  if (media_result_ok(r)) r = read_exact(fs, 0, header, sizeof(header));
  if (media_result_ok(r)) {
    // The package magic selects the package loader; anything else is tried as a disc image. The 88
    // bytes are read first, so a shorter source fails before either loader runs.
    if (memcmp(header, kPackageMagic, 8) == 0)
      r = package_index_load(fs, header);
    else
      r = xdvdfs_load(fs);
  }
  if (media_result_ok(r)) {
    fs->generation = generation_next(&g_fs_generation);
    // Zero from the counter is treated as exhausted, so a valid filesystem never carries
    // generation 0.
    if (fs->generation == 0) r = result(XISO_NO_RESOURCES);
  }
  if (!media_result_ok(r)) {
    MediaResult c = media_reader_close(source, &fs->reader);
    fs_free(fs);
    // A close failure with an errno replaces the load error in the result.
    if (!media_result_ok(c) && media_result_errno(c) != 0) return result(XISO_SYSTEM, media_result_errno(c));
    return r;
  }
  *slot = fs;
  return 0;
}

MediaResult xiso_close(XisoFilesystem** slot) {
  if (!slot || !*slot) return result(XISO_BAD_ARGUMENT);
  XisoFilesystem* fs = *slot;
  {
    // The lock ends with this block because fs_free destroys the mutex, which must not be locked
    // then. The caller has to ensure that no other call is using the filesystem.
    std::lock_guard<std::mutex> lock(*fs->mutex);
    if (fs->held_leases != 0) return result(XISO_LEASES_HELD);
  }
  MediaResult c = media_reader_close(fs->source, &fs->reader);
  // If the reader could not be released, the filesystem stays intact in *slot and the close can be
  // tried again. Past this point it is freed, even when an error is returned.
  if (fs->reader) return result(XISO_SYSTEM, media_result_errno(c));
  fs_free(fs);
  *slot = nullptr;
  if (!media_result_ok(c)) return result(XISO_SYSTEM, media_result_errno(c));
  return 0;
}

MediaResult xiso_lookup(XisoFilesystem* fs, const char* path, uint64_t length, XisoEntryRef* out) {
  if (!fs || !path || !out) return result(XISO_BAD_ARGUMENT);
  if (range_wraps(path, length)) return result(XISO_BAD_ARGUMENT);
  // out is cleared before path is read, so an overlap would destroy the path being looked up.
  if (ranges_overlap(out, sizeof(*out), path, length)) return result(XISO_BAD_ARGUMENT);
  memset(out, 0, sizeof(*out));
  if (!xiso_lookup_path_valid(path, length)) return result(XISO_MALFORMED);
  uint32_t lo = lower_bound(fs, fs->count, path, length);
  if (lo >= fs->count) return result(XISO_NOT_FOUND);
  const XisoEntry* e = &fs->entries[lo];
  // lower_bound gives only the insertion point, so equality is tested separately. The comparison
  // ignores case: "MEDIA/A.BIN" finds "media/a.bin".
  if (xiso_name_compare(entry_path(fs, e), e->path_length, path, length) != 0) return result(XISO_NOT_FOUND);
  fill_ref(fs, lo, out);
  return 0;
}

int xiso_entry_ref_valid(const XisoFilesystem* fs, const XisoEntryRef* ref) {
  if (!fs || !ref) return 0;
  if (ref->filesystem_generation != fs->generation || ref->source_generation != fs->description.generation)
    return 0;
  // Directory references are refused, so xiso_read and xiso_handle_open work on files only.
  if (ref->index >= fs->count || ref->directory != 0) return 0;
  const XisoEntry* e = &fs->entries[ref->index];
  // Position, size and attributes are compared again, so a reference altered by its holder fails
  // even when its generations and index fit.
  return !(e->attributes & XISO_ATTR_DIRECTORY) && e->attributes == ref->attributes &&
         e->offset == ref->offset && e->size == ref->size;
}

// Offsets here are absolute in the source and belong to no entry; no catalogue bounds are applied.
MediaResult xiso_read_raw(XisoFilesystem* fs, uint64_t offset, void* destination, uint64_t length,
                          uint64_t* done) {
  if (!fs || !done) return result(XISO_BAD_ARGUMENT);
  *done = 0;
  MediaResult r = media_source_read(fs->source, fs->reader, offset, destination, length, done);
  return map_source_result(r);
}

MediaResult xiso_read(XisoFilesystem* fs, const XisoEntryRef* ref, uint64_t offset, void* destination,
                      uint64_t length, uint64_t* done) {
  if (!fs || !ref || !done) return result(XISO_BAD_ARGUMENT);
  // Output buffers may not overlap the reference or each other, because *done is written before
  // the reference is checked and the destination is filled before the call ends.
  if (ranges_overlap(done, sizeof(*done), ref, sizeof(*ref))) return result(XISO_BAD_ARGUMENT);
  if (length != 0) {
    if (!destination || range_wraps(destination, length)) return result(XISO_BAD_ARGUMENT);
    if (ranges_overlap(destination, length, ref, sizeof(*ref)) ||
        ranges_overlap(destination, length, done, sizeof(*done)))
      return result(XISO_BAD_ARGUMENT);
  }
  *done = 0;
  if (!xiso_entry_ref_valid(fs, ref)) return result(XISO_STALE_REFERENCE);
  const XisoEntry* e = &fs->entries[ref->index];
  // The whole range must lie within the entry; it is not shortened. With size 100, offset 90 and
  // length 10 pass while length 11 fails, and offset 100 is allowed only with length 0.
  if (offset > e->size || length > e->size - offset) return result(XISO_OUT_OF_RANGE);
  // Success alone does not promise length bytes: unlike read_exact, this leaves a short count for
  // the caller to see in *done.
  MediaResult r = media_source_read(fs->source, fs->reader, e->offset + offset, destination, length, done);
  return map_source_result(r);
}

// ref is optional: without it the lease holds a reader bound to no entry. The new node is linked
// and counted only after its reader has opened, so the failure paths have nothing to unlink.
MediaResult xiso_handle_open(XisoFilesystem* fs, const XisoEntryRef* ref, XisoHandle** slot) {
  if (!fs || !slot || *slot) return result(XISO_BAD_ARGUMENT);
  if (ref && ranges_overlap(ref, sizeof(*ref), slot, sizeof(*slot))) return result(XISO_BAD_ARGUMENT);
  if (ref && !xiso_entry_ref_valid(fs, ref)) return result(XISO_STALE_REFERENCE);
  std::lock_guard<std::mutex> lock(*fs->mutex);
  if (fs->lease_records >= XISO_MAX_LEASES) return result(XISO_NO_RESOURCES);
  XisoHandle* h = (XisoHandle*)calloc(1, sizeof(XisoHandle));
  if (!h) return result(XISO_NO_RESOURCES, ZARN_ENOMEM);
  MediaResult r = media_reader_open(fs->source, &h->reader);
  if (!media_result_ok(r)) {
    free(h);
    if (media_result_kind(r) == MEDIA_SOURCE_SYSTEM) return result(XISO_SYSTEM, media_result_errno(r));
    return result(XISO_NO_RESOURCES, media_result_errno(r));
  }
  if (ref) {
    h->ref = *ref;
    h->has_ref = 1;
  }
  h->live = 1;
  h->slot = slot;
  h->next = fs->leases;
  fs->leases = h;
  fs->held_leases += 1;
  fs->lease_records += 1;
  *slot = h;
  return 0;
}

MediaResult xiso_handle_close(XisoFilesystem* fs, XisoHandle** slot) {
  if (!fs || !slot) return result(XISO_BAD_ARGUMENT);
  std::lock_guard<std::mutex> lock(*fs->mutex);
  // link points at the pointer leading to the node, so removing the first node needs no special
  // case. The handle value is only compared until it is found in the list; a null or unknown one
  // ends as a stale reference without being dereferenced.
  XisoHandle** link = &fs->leases;
  while (*link && *link != *slot) link = &(*link)->next;
  XisoHandle* h = *link;
  if (!h || !h->live || h->slot != slot) return result(XISO_STALE_REFERENCE);
  MediaResult c = media_reader_close(fs->source, &h->reader);
  // The lease stays listed and counted while its reader is still open, so the close can be
  // repeated and xiso_close keeps refusing.
  if (h->reader) return result(XISO_SOURCE_FAILURE, media_result_errno(c));
  h->live = 0;
  fs->held_leases -= 1;
  *slot = nullptr;
  *link = h->next;
  free(h);
  fs->lease_records -= 1;
  // The handle is already gone and *slot is null here; the error only reports how the reader
  // closed.
  if (!media_result_ok(c)) return result(XISO_SYSTEM, media_result_errno(c));
  return 0;
}

int xiso_catalog_info(const XisoFilesystem* fs, uint32_t* count, uint64_t* base_offset, uint64_t* root_offset,
                      uint32_t* root_size, MediaDescription* description) {
  // Outputs are cleared before the arguments are checked, so a failed call leaves zeros in those
  // that were given. The result is 0 on success and 1 on failure, not a MediaResult.
  if (count) *count = 0;
  if (base_offset) *base_offset = 0;
  if (root_offset) *root_offset = 0;
  if (root_size) *root_size = 0;
  if (description) memset(description, 0, sizeof(*description));
  if (!fs || !count || !base_offset || !root_offset || !root_size || !description) return 1;
  *count = fs->count;
  *base_offset = fs->base;
  *root_offset = fs->base + (uint64_t)fs->root_sector * kSector;
  *root_size = fs->root_size;
  *description = fs->description;
  return 0;
}

// Entries come in folded path order. The path points into the pool without a terminator and is
// valid until xiso_close frees the filesystem.
int xiso_catalog_entry(const XisoFilesystem* fs, uint32_t index, const char** path, uint64_t* path_length,
                       XisoEntryRef* ref) {
  if (path) *path = nullptr;
  if (path_length) *path_length = 0;
  if (ref) memset(ref, 0, sizeof(*ref));
  if (!fs || !path || !path_length || !ref || index >= fs->count) return 1;
  const XisoEntry* e = &fs->entries[index];
  *path = entry_path(fs, e);
  *path_length = e->path_length;
  fill_ref(fs, index, ref);
  return 0;
}
