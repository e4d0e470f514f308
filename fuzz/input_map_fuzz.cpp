// Feeds arbitrary bytes to the input map's preprocessor, lexer, parser and compiler. The
// input is an in-memory tree of map files: its parts between zero bytes are
// "data/config/input.map", "data/config/f1.map", "data/config/f2.map", ... Every load is
// freed again, and the reader aborts when the map asks for a file outside the tree.
// An input whose first byte is 1 instead goes through the game's load of its two maps
// (the rest, split at its first zero byte, as "input.map" and "input2.map") from a file
// service over a disc image: the set fails exactly when a map is not compiled, and its
// release leaves nothing loaded and nothing open.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_set.h"
#include "tests/support/inf_file_rig.h"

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

static void load_set(const uint8_t* data, size_t size) {
  const uint8_t* zero = (const uint8_t*)memchr(data, 0, size);
  const size_t first = zero ? (size_t)(zero - data) : size;
  std::string a((const char*)data, first);
  std::string b = zero ? std::string((const char*)zero + 1, size - first - 1) : std::string();
  InfFileRig rig;
  if (!rig.start({inf_file("data/config/input.map", a), inf_file("data/config/input2.map", b)}, false)) abort();
  InputMapSet set{};
  bool ok = input_map_set_load(&set, rig.service, 20);
  int32_t error = 0;
  FileStatus status = {};
  const InputMap* failed = nullptr;
  if (ok == input_map_set_failure(&set, &error, &status, &failed)) abort();
  if (!ok && failed != &set.maps[0] && failed != &set.maps[1]) abort();
  if (!input_map_set_release(&set)) abort();
  if (set.maps[0].loaded || set.maps[1].loaded || set.maps[0].preprocessor.text || set.maps[1].preprocessor.text) abort();
  if (!rig.stop()) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size && data[0] == 1) {
    load_set(data + 1, size - 1);
    return 0;
  }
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
