// Feeds arbitrary bytes to the input map's preprocessor, lexer, parser and compiler. The
// input is an in-memory tree of map files: its parts between zero bytes are
// "data/config/input.map", "data/config/f1.map", "data/config/f2.map", ... Every load is
// freed again, and the reader aborts when the map asks for a file outside the tree.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/rider/input/input_map.h"

namespace {

struct Tree {
  std::vector<std::string> names;
  std::vector<std::string> bodies;
};

bool tree_read(void* user, InputMapPreprocessor* pre, InputMapSourceFile* file, const char* path) {
  const Tree* tree = static_cast<const Tree*>(user);
  if (strncmp(path, "data/config/", 12) != 0) abort();  // a name that left the maps' folder
  pre->status = FileStatus{};
  for (size_t i = 0; i < tree->names.size(); ++i) {
    if (tree->names[i] != path) continue;
    const std::string& b = tree->bodies[i];
    file->contents = static_cast<uint8_t*>(malloc(b.size() ? b.size() : 1));
    if (!file->contents) abort();
    memcpy(file->contents, b.data(), b.size());
    file->length = b.size();
    return true;
  }
  pre->status.kind = FILE_STATUS_NOT_FOUND;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tree tree;
  size_t start = 0;
  for (size_t i = 0; i <= size && tree.names.size() < 8; ++i) {
    if (i < size && data[i] != 0) continue;
    tree.names.push_back(tree.names.empty() ? "data/config/input.map"
                                            : "data/config/f" + std::to_string(tree.names.size()) + ".map");
    tree.bodies.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
    start = i + 1;
  }
  InputMapReader reader = {tree_read, &tree};
  for (int32_t swap = 0; swap < 2; ++swap) {
    InputMap map{};
    bool ok = input_map_load_from(&map, &reader, 20, "data/config/input.map", swap);
    if (ok && (map.error != 0 || !map.program.instructions || map.program.count == 0)) abort();
    if (!ok && map.program.instructions) abort();
    for (uint32_t a = 0; ok && a < INPUT_ACTION_COUNT; ++a) {
      const InputMapInstruction* e = map.program.entries[a];
      if (e && (e < map.program.instructions || e >= map.program.instructions + map.program.count)) abort();
    }
    if (!input_map_free(&map)) abort();
    if (map.preprocessor.text || map.preprocessor.include_stack || map.loaded) abort();
  }
  return 0;
}
