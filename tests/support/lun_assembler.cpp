/*
 * Collects instruction words and function records in a LunAsm, then lays them out as one blob: a
 * 16-byte header, the code, and 16 bytes per record. Call function before emitting the code it
 * covers, since a record stores the current word index as its start. Jump targets are stored as
 * given and can be patched later.
 */
#include "tests/support/lun_assembler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The position of a name is its opcode, so entries must keep their order: "ldid" is 20 and "ldfn"
// is 29.
const char* const kNames[] = {
    "jmp",   "jt",     "jf",      "eq",     "ne",    "ge",      "gt",      "le",      "lt",    "or",   "and",
    "move",  "add",    "sub",     "mul",    "div",   "clear",   "mod",     "tset",    "move2", "ldid", "ldint",
    "ldint2", "ldflt", "tget",    "tnew",   "nop",   "call",    "tappend", "ldfn",    "clear2", "ret", "push",
    "native", "not",   "neg",     "forstep", "pushint", "pushflt", "pushint2", "pushb", "pushbf", "retnil",
};

}  // namespace

uint32_t lun_opcode(const char* name) {
  for (uint32_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(kNames[i], name) == 0) return i;
  }
  fprintf(stderr, "lun_opcode: unknown opcode %s\n", name);
  abort();
}

// Each field keeps its low 8 bits: opcode 12 with operands 1, 2, 3 gives 0x0302010C, and an
// operand of 256 becomes 0.
uint32_t lun_word(uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
  return (op & 0xFF) | (a & 0xFF) << 8 | (b & 0xFF) << 16 | (c & 0xFF) << 24;
}

LunAsm& LunAsm::function(uint32_t slots) {
  records.push_back(LunRecord{here(), records.empty() ? registers : 0, slots});
  return *this;
}

LunAsm& LunAsm::op(const char* name, uint32_t a, uint32_t b, uint32_t c) {
  code.push_back(lun_word(lun_opcode(name), a, b, c));
  return *this;
}

LunAsm& LunAsm::op_imm(const char* name, uint32_t a, uint32_t imm) {
  op(name, a);
  code.push_back(imm);
  return *this;
}

LunAsm& LunAsm::op_abc_imm(const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t imm) {
  op(name, a, b, c);
  code.push_back(imm);
  return *this;
}

LunAsm& LunAsm::jump(const char* name, uint32_t a, uint32_t target) {
  code.push_back((lun_opcode(name) & 0xFF) | (a & 0xFF) << 8 | (target & 0xFFFF) << 16);
  return *this;
}

LunAsm& LunAsm::raw(uint32_t word) {
  code.push_back(word);
  return *this;
}

// The low half, opcode and A, is kept. For a forward jump, take here() before emitting it and pass
// that index as at.
void LunAsm::patch_jump(uint32_t at, uint32_t target) { code[at] = (code[at] & 0xFFFF) | (target & 0xFFFF) << 16; }

LunAsm& LunAsm::load_float(uint32_t a, float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return op_imm("ldflt", a, bits);
}

uint32_t lun_read_u32(const std::vector<uint8_t>& bytes, uint32_t offset) {
  uint32_t v;
  memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

void lun_write_u32(std::vector<uint8_t>* bytes, uint32_t offset, uint32_t value) {
  memcpy(bytes->data() + offset, &value, sizeof value);
}

std::vector<uint8_t> LunAsm::bytes(const LunLayout& layout) const {
  const uint32_t a = 16 + 4 * (uint32_t)code.size();
  const uint32_t b = a + 16 * (uint32_t)records.size();
  std::vector<uint8_t> out(b + layout.trailing, 0);
  // A negative override selects the computed value, so zero can still be forced into a field.
  auto pick = [](int64_t v, uint32_t rule) { return v < 0 ? rule : (uint32_t)v; };
  lun_write_u32(&out, 0, pick(layout.magic, 0x004E554Cu));
  lun_write_u32(&out, 4, pick(layout.code_end, a));
  lun_write_u32(&out, 8, pick(layout.record_end, b));
  lun_write_u32(&out, 12, pick(layout.end, b + layout.trailing));
  for (size_t i = 0; i < code.size(); ++i) lun_write_u32(&out, 16 + 4 * (uint32_t)i, code[i]);
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t r = a + 16 * (uint32_t)i;
    // Read again here, so a change to registers after the first function call still reaches record
    // 0.
    const uint32_t lo = i == 0 ? registers : records[i].lo;
    // The link is the record's offset negated modulo 2^32, so offset plus link wraps to 0. With
    // three code words, record 0 is at 28 and its link is 0xFFFFFFE4.
    lun_write_u32(&out, r, i < 4 ? pick(layout.back_link[i], 0u - r) : 0u - r);
    lun_write_u32(&out, r + 4, records[i].start);
    lun_write_u32(&out, r + 8, lo);
    lun_write_u32(&out, r + 12, records[i].hi);
  }
  return out;
}
