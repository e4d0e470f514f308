/*
 * Turns a step capture into one checksummed byte record and back, and a rider's input map into the
 * byte form which that record embeds. Writing checks the capture's rules, sizes the output and
 * fills one block. Reading checks size and checksum, parses into a zeroed scratch capture, applies
 * the same rules and then hands the result over, so a failed read leaves the caller's capture as
 * it was. Both directions leave port records out of the rule check because the frame writer or
 * reader judges them during the pass. A player's entries can also be pushed back into a packet
 * queue.
 */
#include "game/loop/sim_step_capture.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

const uint8_t kMagic[8] = {'Z', 'A', 'R', 'N', 'C', 'G', '0', '1'};
const uint8_t kMaxKindByte = 0x3F;

// Jumps (opcodes 2 and 3) carry a target, always a later instruction.
bool kind_links(uint8_t kind) { return kind == INPUT_OP_JUMP_IF_ZERO || kind == INPUT_OP_JUMP; }

// Answers -1 for a null node, -2 for a pointer outside the program's array, and otherwise the
// element index: a node at instructions + 5 gives 5. The position one past the last instruction
// counts as outside.
int32_t node_index(const InputMap* map, const InputMapInstruction* node) {
  if (node == nullptr) return -1;
  const InputMapProgram& p = map->program;
  if (node < p.instructions || node >= p.instructions + p.count) return -2;
  return (int32_t)(node - p.instructions);
}

// The serialized bytes of one instruction, or 42 when it is malformed.
int node_bytes(const InputMap* map, uint32_t i, uint8_t out[SIM_INPUT_MAP_NODE]) {
  const InputMapInstruction& n = map->program.instructions[i];
  if (n.opcode > kMaxKindByte || n.dst > kMaxKindByte) return ZARN_EILSEQ;
  int32_t link = node_index(map, n.target);
  if (link == -2) return ZARN_EILSEQ;
  // A jump must point forward and anything else must have no target. At index 4 a jump may link to
  // 5 or later, while 4, 3 or -1 is refused, so following links can't loop.
  if (kind_links(n.opcode) ? link <= (int32_t)i : link != -1) return ZARN_EILSEQ;
  out[0] = n.opcode;
  out[1] = n.dst;
  // No field of the instruction feeds these two bytes. Both callers pass uninitialised memory, so
  // the explicit zero keeps the output repeatable and lets the memcmp in input_map_capture_compare
  // match.
  store_le16(out + 2, 0);
  store_le16(out + 4, n.a);
  store_le16(out + 6, n.b);
  uint32_t imm;
  memcpy(&imm, &n.imm, sizeof imm);
  store_le32(out + 8, imm);
  store_le32(out + 12, (uint32_t)link);
  return 0;
}

// Runs before any instruction is read. A null entry is fine (index -1), but one outside the array
// is refused here, which is why the callers can store node_index results for entries without
// testing for -2.
int map_head_check(const InputMap* map) {
  if (map == nullptr || map->program.instructions == nullptr || map->program.count == 0 ||
      map->program.count > SIM_INPUT_MAP_MAX_NODES) {
    return ZARN_EILSEQ;
  }
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    if (node_index(map, map->program.entries[a]) == -2) return ZARN_EILSEQ;
  }
  return 0;
}

// The head is the count plus one index per action, 4 + 4 * 205 = 824 bytes. Three nodes give 824 +
// 48 = 872, and the largest allowed count gives 8388600, just under the 8 MiB record limit.
uint64_t map_length_of(uint32_t nodes) { return SIM_INPUT_MAP_HEAD + (uint64_t)SIM_INPUT_MAP_NODE * nodes; }

// The rules of a serialized map that a capture record must keep.
bool map_bytes_valid(const uint8_t* map, uint64_t length) {
  if (map == nullptr || length < SIM_INPUT_MAP_HEAD) return false;
  uint32_t d = load_le32(map);
  // Demanding the exact length, not a minimum, bounds the loops below: with d checked, the roots
  // and nodes they read lie inside the buffer.
  if (d == 0 || d > SIM_INPUT_MAP_MAX_NODES || length != map_length_of(d)) return false;
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    int32_t root = (int32_t)load_le32(map + 4 + 4 * a);
    if (root != -1 && (root < 0 || (uint32_t)root >= d)) return false;
  }
  const uint8_t* node = map + SIM_INPUT_MAP_HEAD;
  for (uint32_t i = 0; i < d; ++i, node += SIM_INPUT_MAP_NODE) {
    if (node[0] > kMaxKindByte || node[1] > kMaxKindByte) return false;
    int32_t link = (int32_t)load_le32(node + 12);
    if (kind_links(node[0])) {
      // The signed test comes first: passing it means link is above i and so not negative, which
      // makes the unsigned comparison with d valid. With d = 10, node 4 may link to 5 through 9.
      if (link <= (int32_t)i || (uint32_t)link >= d) return false;
    } else if (link != -1) {
      return false;
    }
  }
  return true;
}

// The first entry picks the rule for the rest. Serial 0 with tick 0 means live packets, and the
// others must be 0 and 0 too. Otherwise serials rise by exactly one and ticks don't fall: serials
// 7, 8, 9 with ticks 100, 100, 105 pass, serials 7, 9 don't. A serial of UINT64_MAX can't have a
// successor, since adding one would wrap to 0.
bool entries_valid(const SimCapturePlayer& p, bool check_frames) {
  for (uint64_t i = 0; i < p.entry_count && check_frames; ++i) {
    if (sim_port_record_check(&p.entries[i].record) != 0) return false;
  }
  if (p.entry_count == 0) return true;
  bool live = p.entries[0].serial == 0 && p.entries[0].tick == 0;
  for (uint64_t i = 1; i < p.entry_count; ++i) {
    const SimCaptureEntry& prev = p.entries[i - 1];
    const SimCaptureEntry& e = p.entries[i];
    if (live) {
      if (e.serial != 0 || e.tick != 0) return false;
    } else if (prev.serial == UINT64_MAX || e.serial != prev.serial + 1 || e.tick < prev.tick) {
      return false;
    }
  }
  return true;
}

// Collects state over the whole capture through its two pointers: a bit per channel in use and a
// count of replay riders. Duplicate selections are looked for among lower indices alone, which
// covers each pair once when capture_check visits all the players.
bool player_valid(const SimStepCapture* c, uint32_t index, uint32_t* used_channels, uint32_t* replay_players,
                  bool check_frames) {
  const SimCapturePlayer& p = c->players[index];
  if (p.selection < 0 || p.selection >= (int32_t)SIM_CAPTURE_MAX_PLAYERS) return false;
  for (uint32_t j = 0; j < index; ++j) {
    if (c->players[j].selection == p.selection) return false;
  }
  if (p.entry_count > SIM_CAPTURE_ENTRY_LIMIT || (p.entries != nullptr) != (p.entry_count != 0)) return false;
  if (p.map_length > SIM_CAPTURE_MAX_SIZE || (p.map != nullptr) != (p.map_length != 0)) return false;
  if (p.channel == SIM_CHANNEL_NONE) return p.port == -1 && p.entry_count == 0 && p.map == nullptr;
  if (!map_bytes_valid(p.map, p.map_length)) return false;
  if (p.channel == SIM_CHANNEL_REPLAY) {
    // One replay rider at most per capture, and it needs recorded packets. The nonzero first
    // serial sends entries_valid down its consecutive-serial branch.
    if (++*replay_players > 1 || p.entry_count == 0 || p.port != -1 || p.entries[0].serial == 0) return false;
    if (p.entry_count > 1 && p.entries[0].tick != 0) return false;
  } else {
    if (p.channel < 0 || (uint32_t)p.channel >= c->channel_count) return false;
    if (p.port < 0 || p.port >= (int32_t)INPUT_PORT_COUNT) return false;
    *used_channels |= 1u << p.channel;
  }
  return entries_valid(p, check_frames);
}

// A little-endian cursor over the bytes before the trailer.
struct Reader {
  const uint8_t* bytes;
  uint64_t end;
  uint64_t at;
  bool take(uint64_t n) {
    // The cursor keeps at <= end, so the subtraction can't wrap. Comparing n with what is left
    // avoids at + n, which a large n could overflow. A refused take leaves the cursor where it
    // was.
    if (n > end - at) return false;
    at += n;
    return true;
  }
};

void free_player(SimCapturePlayer* p) {
  free(p->map);
  free(p->entries);
  memset(p, 0, sizeof(*p));
}

}  // namespace

int sim_port_record_check(const InputPortFrame* record) {
  uint8_t scratch[INPUT_PORT_FRAME_BYTES];
  return input_port_frame_write(record, scratch) == 0 ? 0 : ZARN_EILSEQ;
}

int input_map_serialize(const InputMap* map, uint8_t** bytes, uint64_t* length) {
  if (bytes == nullptr || length == nullptr || *bytes != nullptr) return ZARN_EINVAL;
  *length = 0;
  int rc = map_head_check(map);
  if (rc != 0) return rc;
  uint64_t size = map_length_of(map->program.count);
  uint8_t* out = static_cast<uint8_t*>(malloc(size));
  if (out == nullptr) return ZARN_ENOMEM;
  store_le32(out, map->program.count);
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) store_le32(out + 4 + 4 * a, (uint32_t)node_index(map, map->program.entries[a]));
  for (uint32_t i = 0; i < map->program.count; ++i) {
    rc = node_bytes(map, i, out + SIM_INPUT_MAP_HEAD + (uint64_t)SIM_INPUT_MAP_NODE * i);
    if (rc != 0) {
      free(out);
      return rc;
    }
  }
  *bytes = out;
  *length = size;
  return 0;
}

int input_map_capture_compare(const InputMap* map, const uint8_t* bytes, uint64_t length) {
  int rc = map_head_check(map);
  if (rc != 0) return rc;
  // The length is settled before the first load, and || stops there on a mismatch. Equal length
  // also keeps the later entry and node reads inside bytes.
  if (bytes == nullptr || length != map_length_of(map->program.count) || load_le32(bytes) != map->program.count) {
    return ZARN_NOT_NOW;
  }
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    if (load_le32(bytes + 4 + 4 * a) != (uint32_t)node_index(map, map->program.entries[a])) return ZARN_NOT_NOW;
  }
  uint8_t node[SIM_INPUT_MAP_NODE];
  for (uint32_t i = 0; i < map->program.count; ++i) {
    rc = node_bytes(map, i, node);
    if (rc != 0) return rc;
    if (memcmp(node, bytes + SIM_INPUT_MAP_HEAD + (uint64_t)SIM_INPUT_MAP_NODE * i, sizeof(node)) != 0) {
      return ZARN_NOT_NOW;
    }
  }
  return 0;
}

// The record's rules; the port records of the entries are left out when the caller checks
// each one as it writes or reads it.
static int capture_check(const SimStepCapture* c, bool check_frames) {
  if (c == nullptr) return ZARN_EINVAL;
  if (c->version != SIM_CAPTURE_VERSION || c->player_count == 0 || c->player_count > SIM_CAPTURE_MAX_PLAYERS ||
      c->channel_count > SIM_CAPTURE_MAX_CHANNELS) {
    return ZARN_EILSEQ;
  }
  uint32_t used = 0, replay_players = 0;
  for (uint32_t i = 0; i < c->player_count; ++i) {
    if (!player_valid(c, i, &used, &replay_players, check_frames)) return ZARN_EILSEQ;
  }
  for (uint32_t ch = 0; ch < c->channel_count; ++ch) {
    // Each channel must be read by some rider. With three channels and riders on 0 and 2, used is
    // 5 and channel 1 fails.
    if ((used & (1u << ch)) == 0 || input_frame_capture_check(&c->channels[ch]) != 0) return ZARN_EILSEQ;
  }
  return 0;
}

int sim_step_capture_validate(const SimStepCapture* c) { return capture_check(c, true); }

int sim_step_capture_empty(const SimStepCapture* c) {
  if (c->version != 0 || c->player_count != 0 || c->channel_count != 0) return 0;
  for (const SimCapturePlayer& p : c->players) {
    if (p.map != nullptr || p.entries != nullptr) return 0;
  }
  return 1;
}

void sim_packet_staging_clear(SimStepCapture* c) {
  if (c == nullptr) return;
  for (SimCapturePlayer& p : c->players) free_player(&p);
  memset(c, 0, sizeof(*c));
}

int sim_step_capture_write(const SimStepCapture* c, uint8_t** bytes, size_t* size) {
  if (bytes == nullptr || size == nullptr || *bytes != nullptr) return ZARN_EINVAL;
  *size = 0;
  if (c == nullptr) return ZARN_EINVAL;
  if (capture_check(c, false) != 0) return ZARN_EILSEQ;
  uint8_t* blocks[SIM_CAPTURE_MAX_CHANNELS] = {};
  size_t block_sizes[SIM_CAPTURE_MAX_CHANNELS] = {};
  uint64_t total = SIM_CAPTURE_MIN_SIZE + (uint64_t)SIM_CAPTURE_PLAYER_HEAD * c->player_count;
  for (uint32_t i = 0; i < c->player_count; ++i) {
    // Two entries and an 872-byte map add 872 + 808 to the 28 + 20 of a one-player record, 1728
    // bytes before channels. The check above has capped the lengths and counts, so the 64-bit sum
    // can't overflow.
    total += c->players[i].map_length + (uint64_t)SIM_CAPTURE_ENTRY_SIZE * c->players[i].entry_count;
  }
  int rc = 0;
  for (uint32_t ch = 0; ch < c->channel_count && rc == 0; ++ch) {
    rc = input_frame_capture_write(&c->channels[ch], &blocks[ch], &block_sizes[ch]);
    total += 4 + (uint64_t)block_sizes[ch];
  }
  uint8_t* out = nullptr;
  if (rc == 0 && total > SIM_CAPTURE_MAX_SIZE) rc = ZARN_ENOSPC;
  if (rc == 0) {
    out = static_cast<uint8_t*>(malloc(total));
    if (out == nullptr) rc = ZARN_ENOMEM;
  }
  if (rc == 0) {
    memcpy(out, kMagic, sizeof(kMagic));
    store_le32(out + 8, (uint32_t)total);
    store_le32(out + 12, c->version);
    store_le32(out + 16, c->player_count);
    store_le32(out + 20, c->channel_count);
    uint8_t* w = out + SIM_CAPTURE_HEADER_SIZE;
    for (uint32_t i = 0; i < c->player_count; ++i) {
      const SimCapturePlayer& p = c->players[i];
      store_le32(w, (uint32_t)p.selection);
      store_le32(w + 4, (uint32_t)p.channel);
      store_le32(w + 8, (uint32_t)p.port);
      store_le32(w + 12, (uint32_t)p.map_length);
      store_le32(w + 16, (uint32_t)p.entry_count);
      w += SIM_CAPTURE_PLAYER_HEAD;
      if (p.map_length != 0) memcpy(w, p.map, p.map_length);
      w += p.map_length;
      for (uint64_t e = 0; e < p.entry_count; ++e) {
        store_le64(w, p.entries[e].serial);
        store_le64(w + 8, p.entries[e].tick);
        if (input_port_frame_write(&p.entries[e].record, w + 16) != 0) rc = ZARN_EILSEQ;
        w += SIM_CAPTURE_ENTRY_SIZE;
      }
    }
    for (uint32_t ch = 0; ch < c->channel_count; ++ch) {
      store_le32(w, (uint32_t)block_sizes[ch]);
      memcpy(w + 4, blocks[ch], block_sizes[ch]);
      w += 4 + block_sizes[ch];
    }
    // By now w stands at out + total - 4, so the hash covers everything before the trailer and the
    // trailer ends the block.
    store_le32(w, input_capture_hash(out, total - 4));
    if (rc == 0) {
      *bytes = out;
      *size = (size_t)total;
    } else {
      free(out);
    }
  }
  for (uint8_t* b : blocks) free(b);
  return rc;
}

int sim_step_capture_read(const uint8_t* bytes, size_t size, SimStepCapture* capture) {
  if (bytes == nullptr || capture == nullptr) return ZARN_EINVAL;
  if (!sim_step_capture_empty(capture)) return ZARN_EBUSY;
  if (size < SIM_CAPTURE_MIN_SIZE || size > SIM_CAPTURE_MAX_SIZE || memcmp(bytes, kMagic, sizeof(kMagic)) != 0) {
    return ZARN_EILSEQ;
  }
  if (load_le32(bytes + 8) != size || load_le32(bytes + size - 4) != input_capture_hash(bytes, size - 4)) {
    return ZARN_EBADMSG;
  }
  uint32_t players = load_le32(bytes + 16);
  uint32_t channels = load_le32(bytes + 20);
  if (players > SIM_CAPTURE_MAX_PLAYERS || channels > SIM_CAPTURE_MAX_CHANNELS) return ZARN_EILSEQ;
  SimStepCapture* work = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (work == nullptr) return ZARN_ENOMEM;
  work->version = load_le32(bytes + 12);
  work->player_count = players;
  work->channel_count = channels;
  Reader r = {bytes, size - 4, SIM_CAPTURE_HEADER_SIZE};
  int rc = 0;
  for (uint32_t i = 0; i < players && rc == 0; ++i) {
    SimCapturePlayer& p = work->players[i];
    const uint8_t* head = bytes + r.at;
    if (!r.take(SIM_CAPTURE_PLAYER_HEAD)) {
      rc = ZARN_EILSEQ;
      break;
    }
    p.selection = (int32_t)load_le32(head);
    p.channel = (int32_t)load_le32(head + 4);
    p.port = (int32_t)load_le32(head + 8);
    uint64_t map_length = load_le32(head + 12);
    uint64_t entries = load_le32(head + 16);
    const uint8_t* map = bytes + r.at;
    if (!r.take(map_length)) {
      rc = ZARN_EILSEQ;
      break;
    }
    const uint8_t* entry = bytes + r.at;
    // Taking the bytes before allocating ties the allocation to data really present: 1000 entries
    // need 404000 bytes left in the record. The 64-bit product can't overflow with a u32 count.
    if (!r.take((uint64_t)SIM_CAPTURE_ENTRY_SIZE * entries)) {
      rc = ZARN_EILSEQ;
      break;
    }
    if (map_length != 0) {
      p.map = static_cast<uint8_t*>(malloc(map_length));
      if (p.map == nullptr) {
        rc = ZARN_ENOMEM;
        break;
      }
      memcpy(p.map, map, map_length);
      p.map_length = map_length;
    }
    if (entries != 0) {
      p.entries = static_cast<SimCaptureEntry*>(calloc(entries, sizeof(SimCaptureEntry)));
      if (p.entries == nullptr) {
        rc = ZARN_ENOMEM;
        break;
      }
      p.entry_count = entries;
      for (uint64_t e = 0; e < entries && rc == 0; ++e, entry += SIM_CAPTURE_ENTRY_SIZE) {
        p.entries[e].serial = load_le64(entry);
        p.entries[e].tick = load_le64(entry + 8);
        if (input_port_frame_read(entry + 16, &p.entries[e].record) != 0) rc = ZARN_EILSEQ;
      }
    }
  }
  for (uint32_t ch = 0; ch < channels && rc == 0; ++ch) {
    const uint8_t* head = bytes + r.at;
    if (!r.take(4)) {
      rc = ZARN_EILSEQ;
      break;
    }
    uint64_t length = load_le32(head);
    const uint8_t* block = bytes + r.at;
    if (!r.take(length)) {
      rc = ZARN_EILSEQ;
      break;
    }
    if (input_frame_capture_read(block, (size_t)length, &work->channels[ch]) != 0) rc = ZARN_EILSEQ;
  }
  if (rc == 0 && r.at != r.end) rc = ZARN_EILSEQ;
  if (rc == 0 && capture_check(work, false) != 0) rc = ZARN_EILSEQ;
  if (rc == 0) {
    // A shallow copy moves the map and entry blocks to the caller, so afterwards just the scratch
    // struct is freed, not what it points to.
    memcpy(capture, work, sizeof(*capture));
  } else {
    sim_packet_staging_clear(work);
  }
  free(work);
  return rc;
}

int sim_packet_queue_restore(SimPacketQueue* queue, const InputPortBinding* binding, const SimCapturePlayer* player) {
  if (queue == nullptr || binding == nullptr || player == nullptr) return ZARN_EINVAL;
  if (queue->head != nullptr) return ZARN_EBUSY;
  if (player->entry_count > SIM_CAPTURE_QUEUE_LIMIT) return ZARN_ENOSPC;
  if (player->entry_count != 0 && player->entries == nullptr) return ZARN_EILSEQ;
  // Checks the whole list before the first push, so a bad record is refused with the queue
  // untouched.
  for (uint64_t e = 0; e < player->entry_count; ++e) {
    if (sim_port_record_check(&player->entries[e].record) != 0) return ZARN_EILSEQ;
  }
  InputPortBinding b = *binding;
  for (uint64_t e = 0; e < player->entry_count; ++e) {
    b.frame = &player->entries[e].record;
    int rc = sim_packet_queue_push(queue, &b);
    if (rc != 0) {
      sim_packet_queue_clear(queue, nullptr);
      return rc;
    }
  }
  return 0;
}
