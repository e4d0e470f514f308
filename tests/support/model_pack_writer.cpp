/*
 * Assembles a pack from model blocks. Each part's block is split into its 448-byte header, which
 * becomes the directory entry, and its data, which is extended, optionally compressed and appended
 * to a shared buffer. Directory and data are joined only after the last part, and then the pack
 * header is filled in. A position override changes the entry alone, while the layout keeps the
 * real position.
 */
#include "tests/support/model_pack_writer.h"

#include <string.h>

#include "tests/support/byte_put.h"
#include "tests/support/lz_builder.h"

namespace {

}  // namespace

ModelPackPart model_pack_part(const std::string& name, uint8_t channel, uint32_t nodes, uint32_t floats) {
  ModelPackPart p;
  p.name = name;
  p.channel = channel;
  for (uint32_t i = 0; i < nodes; ++i) {
    ModelTestNode n;
    n.name = std::to_string(i);
    n.name.insert(n.name.begin(), 'n');
    n.group = channel;
    n.parent = (int16_t)((int32_t)i - 1);
    n.position[1] = (float)i;
    p.block.nodes.push_back(n);
  }
  for (uint32_t f = 0; f < floats; ++f) {
    p.block.morphs.push_back(ModelTestMorph{{{256, 0, 0, 0}}, -1, -1});
    p.remap.push_back(f);
  }
  // The deltas made above all use vertex 0, so one vertex serves however many morph targets are
  // asked for.
  if (floats) p.block.vertices.push_back(ModelTestVertex{});
  return p;
}

std::vector<uint8_t> model_pack_bytes(const ModelPackSpec& spec, ModelPackLayout* layout) {
  ModelPackLayout l;
  const uint32_t count = (uint32_t)spec.parts.size();
  l.directory = spec.directory >= 0 ? (uint32_t)spec.directory : 16;
  uint32_t data_offset = spec.data_offset >= 0 ? (uint32_t)spec.data_offset : 16 + count * 448;
  l.data_offset = data_offset;
  std::vector<uint8_t> out(16 + count * 448, 0);
  std::vector<uint8_t> data;
  for (uint32_t k = 0; k < count; ++k) {
    const ModelPackPart& p = spec.parts[k];
    std::vector<uint8_t> block = model_test_block(p.block);
    ModelTestLayout tl;
    // This second build of the same part is for its layout only; both builds place the tables
    // alike, so the offsets fit decoded.
    model_test_block(p.block, &tl);
    std::vector<uint8_t> decoded(block.begin() + 448, block.end());
    for (size_t i = 0; i < p.node_flags.size() && i < p.block.nodes.size(); ++i)
      decoded[tl.node_offset + i * 80 + 20] = p.node_flags[i];
    uint32_t remap_at = (uint32_t)decoded.size();
    for (size_t i = 0; i < p.remap.size(); ++i) put32(decoded, remap_at + i * 4, p.remap[i]);
    if (!p.remap.empty()) put32(block, 48, remap_at);
    // Clearing comes after the header was patched, so a header-only part still carries the offsets
    // and counts of its tables.
    if (p.empty) decoded.clear();
    std::vector<uint8_t> stored = decoded.empty() ? decoded : (p.compressed ? lz_compress(decoded) : decoded);
    uint32_t position = (uint32_t)data.size();
    data.insert(data.end(), stored.begin(), stored.end());
    uint64_t at = 16 + (uint64_t)k * 448;
    memcpy(out.data() + at, block.data(), 448);
    for (size_t i = 0; i < 16; ++i) out[at + i] = i < p.name.size() ? (uint8_t)p.name[i] : (p.nul ? 0 : 'x');
    put32(out, at + 16, p.position >= 0 ? (uint32_t)p.position : position);
    put32(out, at + 20, p.decoded_size >= 0 ? (uint32_t)p.decoded_size : (uint32_t)decoded.size());
    out[at + 446] = p.channel;
    l.positions.push_back(position);
    l.stored.push_back((uint32_t)stored.size());
    l.decoded.push_back(decoded);
  }
  if (out.size() < 16 + (uint64_t)count * 448) out.resize(16 + (uint64_t)count * 448);
  if (out.size() < data_offset) out.resize(data_offset);
  // The size is forced to the data offset. With one part the directory ends at 464, so an override
  // of 512 leaves 48 zero bytes before the data, while one below 464 cuts the directory.
  out.resize(data_offset);
  out.insert(out.end(), data.begin(), data.end());
  put16(out, 4, spec.part_count >= 0 ? (uint32_t)spec.part_count : count);
  put16(out, 6, l.directory);
  put32(out, 8, data_offset);
  if (layout) *layout = l;
  return out;
}
