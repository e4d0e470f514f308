// Reads every embedded module as SPIR-V: version, entry point, descriptor bindings, the
// std140 offsets of the blocks the draw programs fill, and the specialization constants.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vulkan/shaders/shader_registry.h"

namespace {

// What one walk over a module's words collects. The maps are keyed by SPIR-V result id, so a name,
// a binding and a set belonging to the same variable are joined through that id. ok turns true
// only after the whole stream has been walked; after an early return the other fields may be
// partly filled.
struct SpirvModule {
  uint32_t version = 0;
  std::vector<std::string> entry_points;
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, uint32_t> bindings, sets, spec_ids;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> member_offsets;  // struct id -> member -> offset
  bool ok = false;
};

// SPIR-V strings are zero-terminated and padded to whole words. Bounding the search by the operand
// words keeps an unterminated string from reading past its instruction.
std::string literal_string(const uint32_t *words, size_t count) {
  return std::string(reinterpret_cast<const char *>(words), strnlen(reinterpret_cast<const char *>(words), count * 4));
}

// Checks the five-word header and the magic number, then steps through the instructions. The low
// half of an instruction's first word is the opcode and the high half its length in words, that
// first word included.
SpirvModule read_module(const ShaderModuleEntry &entry) {
  SpirvModule m;
  if (!entry.code || entry.size < 20 || entry.size % 4 != 0) return m;
  const uint32_t *w = entry.code;
  size_t n = entry.size / 4;
  if (w[0] != 0x07230203u) return m;
  m.version = w[1];
  for (size_t i = 5; i < n;) {
    uint32_t op = w[i] & 0xFFFF, count = w[i] >> 16;
    // A zero length would loop forever, and a length beyond the end would read outside the module.
    if (count == 0 || i + count > n) return m;
    const uint32_t *a = w + i + 1;
    size_t args = count - 1;
    // OpEntryPoint holds the execution model and function id before the name, so the string starts
    // two operands in. OpName on the next line has only the target id ahead of it.
    if (op == 15 && args >= 3) m.entry_points.push_back(literal_string(a + 2, args - 2));
    if (op == 5 && args >= 2) m.names[a[0]] = literal_string(a + 1, args - 1);
    // OpDecorate: 33 is Binding, 34 DescriptorSet and 1 SpecId, each with its value as the third
    // operand. OpMemberDecorate further down adds a member index, and its decoration 35 is Offset.
    if (op == 71 && args >= 3) {
      if (a[1] == 33) m.bindings[a[0]] = a[2];
      if (a[1] == 34) m.sets[a[0]] = a[2];
      if (a[1] == 1) m.spec_ids[a[0]] = a[2];
    }
    if (op == 72 && args >= 4 && a[2] == 35) m.member_offsets[a[0]][a[1]] = a[3];
    i += count;
  }
  m.ok = true;
  return m;
}

// Finds a block's struct by its debug name and lists its offsets in member order, which the inner
// map's sorting provides. Another id can carry the same name without member offsets, so the search
// goes on past it. No match gives an empty list, which fails against every tabled layout.
std::vector<uint32_t> offsets_of(const SpirvModule &m, const std::string &block) {
  for (const auto &[id, name] : m.names) {
    if (name != block) continue;
    auto it = m.member_offsets.find(id);
    if (it == m.member_offsets.end()) continue;
    std::vector<uint32_t> out;
    for (const auto &[member, offset] : it->second) out.push_back(offset);
    return out;
  }
  return {};
}

// Offsets of ten members: two 64 bytes apart, then steps of 16. A host structure filling such a
// block has to place its members at the same offsets.
const std::vector<uint32_t> RASTER = {0, 64, 128, 144, 160, 176, 192, 208, 224, 240};
const std::vector<uint32_t> PARTICLE_HEAD = {0, 16, 32, 48, 64, 112, 160, 208, 224, 240, 256, 272, 288, 304, 368, 384, 400};

struct Expected {
  std::set<uint32_t> bindings;
  std::map<std::string, uint32_t> spec_constants;
  std::map<std::string, std::vector<uint32_t>> blocks;
};

// Takes the head by value, so the shared constant is extended only in the copy.
std::vector<uint32_t> with(std::vector<uint32_t> head, std::initializer_list<uint32_t> tail) {
  head.insert(head.end(), tail);
  return head;
}

// The table of what each module must declare: binding numbers, specialization constant names with
// their ids, and named block layouts. An index without a case or range of its own falls to the
// last return, so a new module is held to bindings 0 and 1 until it gets an entry.
Expected expected_for(uint32_t index) {
  const std::map<std::string, uint32_t> discard = {{"zarn_alpha_discard", 0}};
  switch (index) {
    case 0: return {{}, {}, {}};
    case 2: return {{0}, {}, {{"BlitInputs", RASTER}}};
    case 4: return {{0}, {{"billboard", 0}}, {{"GlyphTransform", RASTER}}};
    case 8: return {{0}, {{"grid_variant", 1}}, {{"GridInputs", {0, 64, 80, 96, 128, 144, 160, 176, 192, 208, 224}}}};
    case 10: return {{0, 4}, {}, {{"RasterInputs", RASTER}, {"IndexedStripInputs", {0, 64, 80}}}};
    case 12: return {{0}, {}, {{"LineInputs", RASTER}}};
    case 16: return {{0, 4}, {}, {{"SecondaryMeshInputs", {0, 2048, 2112, 2128, 2144}}}};
    case 18: return {{0, 4}, {}, {{"StripInputs", {0, 16, 80}}}};
    case 19: return {{0, 4}, {{"mesh_reflected", 1}}, {{"MeshInputs", {0, 2048, 2064, 2112, 2160, 2208, 2240, 2304, 2320}}}};
    case 21: return {{0}, {}, {{"VisibilityRaster", RASTER}}};
    case 23: return {{0, 4}, {}, {{"CommonInputs", RASTER}, {"ParticleInputs", with(PARTICLE_HEAD, {416, 1456})}}};
    case 24: return {{0, 4}, {}, {{"WeatherInputs", {0, 1024, 1040, 1056, 1072, 1136, 1152, 1168}}}};
    case 26: return {{0, 4}, {}, {{"ParticleInputs", with(PARTICLE_HEAD, {416, 1104, 1792})}}};
    case 28: return {{0, 4}, {}, {{"WrappedInputs", {0, 16, 32, 48, 64, 128, 192, 208, 224}}}};
    case 29: return {{0, 4}, {}, {{"AnimatedInputs", PARTICLE_HEAD}}};
    case 30: return {{0, 4}, {{"patch_variant", 1}}, {{"PatchInputs", {0, 48, 112, 128, 176, 224, 272, 288, 304}}}};
    case 54: return {{0}, {}, {{"PrimitiveRaster", RASTER}}};
    case 56: return {{0}, {}, {{"SphereInputs", {0, 16, 32, 48, 64, 128, 144, 160, 176, 192, 208, 224, 240}}}};
    case 58: return {{0}, {}, {{"FrameRaster", RASTER}}};
    case 3: return {{0}, discard, {{"RasterInputs", RASTER}, {"Combiner", {0, 108, 112}}}};
    case 6: case 14: return {{0, 1, 2, 3}, discard, {{"RasterInputs", RASTER}}};
    case 7: return {{0, 1, 2}, discard, {{"RasterInputs", RASTER}}};
    case 11: case 15: case 20: case 47: case 49: case 51: return {{0}, discard, {{"RasterInputs", RASTER}}};
  }
  if (index >= 31 && index <= 46) {
    // Per group of four: detail only, base only, neither, both.
    static const std::set<uint32_t> presence[4] = {{0, 2}, {0, 1}, {0}, {0, 1, 2}};
    // Index 31 is the first of a group and expects {0, 2}; index 34 gives 3 and expects {0, 1, 2};
    // index 35 starts over.
    return {presence[(index - 31) % 4], discard, {{"RasterInputs", RASTER}}};
  }
  return {{0, 1}, discard, {{"RasterInputs", RASTER}}};
}

// Parses each registry entry and compares it with the table, then checks how the lookup functions
// reject bad arguments.
TEST(ShaderRegistry, EveryModuleReadsAsTabled) {
  ASSERT_NE(shader_registry(), nullptr);
  for (uint32_t index = 0; index < SHADER_REGISTRY_COUNT; ++index) {
    SCOPED_TRACE("module " + std::to_string(index));
    ShaderModuleEntry entry;
    ASSERT_EQ(shader_registry_entry(index, &entry), 0);
    EXPECT_EQ(entry.code, shader_registry()[index].code);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.code) % 4, 0u);
    SpirvModule m = read_module(entry);
    // Stops here on a malformed module, since the comparisons below would only report noise from
    // partial maps.
    ASSERT_TRUE(m.ok);
    // Version 1.3, with the major number in the third byte and the minor in the second.
    EXPECT_EQ(m.version, 0x00010300u);
    EXPECT_EQ(m.entry_points, std::vector<std::string>{"main"});
    Expected want = expected_for(index);
    std::set<uint32_t> bindings;
    for (const auto &[id, binding] : m.bindings) {
      bindings.insert(binding);
      EXPECT_EQ(m.sets.count(id), 1u) << "binding " << binding;
      // 99 stands in for a missing set decoration, so the check fails instead of at() throwing.
      EXPECT_EQ(m.sets.count(id) ? m.sets.at(id) : 99u, 0u) << "binding " << binding;
    }
    EXPECT_EQ(bindings, want.bindings);
    std::map<std::string, uint32_t> specs;
    // An unnamed constant is filed under "?", which no expected table holds, so it shows up as a
    // mismatch.
    for (const auto &[id, spec] : m.spec_ids) specs[m.names.count(id) ? m.names.at(id) : "?"] = spec;
    EXPECT_EQ(specs, want.spec_constants);
    for (const auto &[block, offsets] : want.blocks) EXPECT_EQ(offsets_of(m, block), offsets) << block;
    // Every index outside this list must report the fragment stage, so a new vertex module has to
    // be added here as well.
    const std::set<uint32_t> vertex = {0, 2, 4, 8, 10, 12, 16, 18, 19, 21, 23, 24, 26, 28, 29, 30, 54, 56, 58};
    EXPECT_EQ(shader_registry_stage(index), vertex.count(index) ? uint32_t(SHADER_STAGE_VERTEX) : uint32_t(SHADER_STAGE_FRAGMENT));
  }
  // Starts with a non-null dummy pointer, so the null check below proves that the failed lookup
  // cleared the entry. The pointer is never dereferenced.
  ShaderModuleEntry entry = {reinterpret_cast<const uint32_t *>(1), 1};
  EXPECT_EQ(shader_registry_entry(SHADER_REGISTRY_COUNT, &entry), 34);
  EXPECT_EQ(entry.code, nullptr);
  EXPECT_EQ(shader_registry_entry(0, nullptr), 22);
  EXPECT_EQ(shader_registry_stage(SHADER_REGISTRY_COUNT), 0u);
}

}  // namespace
