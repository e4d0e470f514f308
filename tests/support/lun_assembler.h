// Assembles compiled script chunks for tests, benchmarks and fuzz seeds: opcodes by name
// with their A, B, C operands (or a BC jump target) and an optional immediate word, one
// record per function, and layouts that break any header or record rule on purpose.
#pragma once

#include <stdint.h>

#include <vector>

// The opcode of a name ("jmp", "add", "native", ...); aborts on an unknown name.
uint32_t lun_opcode(const char* name);
uint32_t lun_word(uint32_t op, uint32_t a, uint32_t b, uint32_t c);

struct LunRecord {
  uint32_t start;
  uint32_t lo;
  uint32_t hi;
};

// Header words and record back links of the built blob; -1 keeps the rule's value.
struct LunLayout {
  int64_t magic = -1;
  int64_t code_end = -1;    // A
  int64_t record_end = -1;  // B
  int64_t end = -1;         // C
  int64_t back_link[4] = {-1, -1, -1, -1};  // of records 0..3
  uint32_t trailing = 0;    // bytes after C
};

struct LunAsm {
  std::vector<uint32_t> code;
  std::vector<LunRecord> records;
  uint32_t registers = 8;  // the lo word of record 0

  uint32_t here() const { return (uint32_t)code.size(); }
  // Starts a function at the next word with that many native-argument slots.
  LunAsm& function(uint32_t slots = 0);
  LunAsm& op(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
  LunAsm& op_imm(const char* name, uint32_t a, uint32_t imm);
  LunAsm& op_abc_imm(const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t imm);
  LunAsm& jump(const char* name, uint32_t a, uint32_t target);
  LunAsm& raw(uint32_t word);
  // Rewrites the BC target of the jump at word index at.
  void patch_jump(uint32_t at, uint32_t target);
  // Loads: integer (21), float (23), identifier (20).
  LunAsm& load_int(uint32_t a, int32_t v) { return op_imm("ldint", a, (uint32_t)v); }
  LunAsm& load_float(uint32_t a, float v);
  LunAsm& load_id(uint32_t a, uint32_t v) { return op_imm("ldid", a, v); }

  std::vector<uint8_t> bytes(const LunLayout& layout = LunLayout()) const;
};

uint32_t lun_read_u32(const std::vector<uint8_t>& bytes, uint32_t offset);
void lun_write_u32(std::vector<uint8_t>* bytes, uint32_t offset, uint32_t value);
