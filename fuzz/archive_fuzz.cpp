// Feeds arbitrary bytes to the in-memory archive index, as a heap blob and as a range of a
// shared buffer, and touches every byte of every member and name it reaches.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/archive_index.h"
#include "files/shared_buffer.h"

static uint64_t walk(const ArchiveNode* node, int depth) {
  uint64_t sum = node->size;
  for (uint64_t i = 0; i < node->size; ++i) sum += node->data[i];
  if (depth > 100000) abort();  // nesting must end: each level is strictly smaller
  for (uint64_t i = 0; i < node->entry_count; ++i) {
    sum += strlen(node->entries[i].name);
    sum += walk(node->entries[i].node, depth + 1);
  }
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* heap = (uint8_t*)malloc(size ? size : 1);
  if (!heap) return 0;
  memcpy(heap, data, size);
  ArchiveIndex* index = nullptr;
  volatile uint64_t sink = 0;
  if (archive_index_open(&index, &heap, size) == 0) {
    sink = sink + walk(archive_index_root(index), 0);
    archive_index_release(&index);
  }
  free(heap);

  SharedBuffer* shared = shared_buffer_create(size + 3);
  if (!shared) return 0;
  memcpy(shared_buffer_data(shared) + 3, data, size);
  if (archive_index_open_shared(&index, shared, 3, size) == 0) {
    shared_buffer_release(&shared);
    sink = sink + walk(archive_index_root(index), 0);
    archive_index_release(&index);
  }
  shared_buffer_release(&shared);
  return 0;
}
