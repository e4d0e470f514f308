// Input maps: text files of named expressions over the channels of a controller port,
// compiled once at start-up into one register bytecode program per input action.
//
// input_map_load reads a map file and its includes through the file service (inside the
// service's exclusive-run gate, on any thread but a volume's worker), flattens them into
// one text with line markers, parses it into trees with constants folded, and compiles the
// tree of every action. A failed load keeps its error code (map->error) and the last file status
// (map->preprocessor.status) and has no program until input_map_free.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

enum : uint32_t {
  INPUT_ACTION_COUNT = 205,
  INPUT_MAP_NODE_POOL = 2048,
  INPUT_MAP_MAX_DEFINITIONS = 512,
  INPUT_MAP_MAX_REGISTERS = 64,
  INPUT_MAP_MAX_CHANNEL = 154,
  INPUT_MAP_MAX_OPERAND = 1024,
  INPUT_MAP_MAX_JUMP = 65535,
  // Every use of a name inlines its tree again, so doubling chains would grow a program
  // without bound; a program of more instructions fails with 132.
  INPUT_MAP_MAX_INSTRUCTIONS = 65536,
  // Deeper nesting of files fails with status kind 2 (a file that includes itself ends).
  INPUT_MAP_MAX_FILE_DEPTH = 16,
  // Deeper nesting of parentheses, unary operators, calls and conditionals is a syntax
  // error, so that hostile text cannot exhaust the stack.
  INPUT_MAP_MAX_NESTING = 256,
};

// Channel parts, the suffix after ".".
enum : uint8_t {
  INPUT_PART_VALUE = 0,
  INPUT_PART_HELD = 1,
  INPUT_PART_PRESSED = 2,
  INPUT_PART_RELEASED = 3,
  INPUT_PART_REPEAT = 4,
  INPUT_PART_DEFAULT = 5,
};

// Operands: 0..63 registers, 64 padtype (reads as 0), 96 + 6 * channel + part.
enum : uint16_t {
  INPUT_OPERAND_PADTYPE = 64,
  INPUT_OPERAND_CHANNEL_BASE = 96,
};

enum : uint8_t {
  INPUT_OP_LOAD = 0,
  INPUT_OP_COPY = 1,
  INPUT_OP_JUMP_IF_ZERO = 2,
  INPUT_OP_JUMP = 3,
  INPUT_OP_RETURN = 32,
};

struct InputMapInstruction {
  uint8_t opcode;  // 0..32
  uint8_t dst;     // register 0..63
  uint16_t a;
  uint16_t b;
  float imm;                          // the constant of opcode 0
  const InputMapInstruction* target;  // opcodes 2 and 3: always a later instruction
};

struct InputMapProgram {
  const InputMapInstruction* entries[INPUT_ACTION_COUNT];  // null: the action is not defined
  InputMapInstruction* instructions;                       // owned; null until compiled
  uint32_t count;
};

struct InputMapSourceFile {
  InputMapSourceFile* next;  // the including file's entry
  FileHandle* handle;        // cleared when closed
  uint8_t* contents;         // owned
  uint64_t length;
  int32_t priority;
};

struct InputMapPreprocessor {
  char* text;  // owned, the flattened text
  uint64_t length;
  uint64_t capacity;
  InputMapSourceFile* include_stack;  // innermost first
  uint32_t depth;                     // entries on the stack
  FileStatus status;                  // of the last file operation
};

// Reads one whole file into file->contents and file->length (malloc'd, at least one
// byte), leaving the status of the last operation in pre->status. A reader that keeps a
// handle open in file->handle on failure has it closed by input_map_preprocess_release.
typedef bool (*InputMapReadFn)(void* user, InputMapPreprocessor* pre, InputMapSourceFile* file, const char* path);
struct InputMapReader {
  InputMapReadFn read;
  void* user;
};
// The reader of a file service: open, size, read and close jobs under the exclusive gate.
InputMapReader input_map_file_reader(FileService* files);

struct InputMap {
  FileService* files;  // the file service of the load; null for a reader's load
  uint32_t loaded;     // set by a load (also a failed one), cleared by input_map_free
  InputMapPreprocessor preprocessor;
  InputMapProgram program;
  int32_t error;  // of the last failed load; 0 after a preprocessing failure
};

// Preprocesses, parses and compiles one map file. swap is 1 for the first map of the
// set (channels 10 and 14 trade places in Tweak and Trick1..15), 0 for the second.
bool input_map_load(InputMap* map, FileService* files, int32_t priority, const char* path, int32_t swap);
// The same over another reader of files (an in-memory tree).
bool input_map_load_from(InputMap* map, const InputMapReader* reader, int32_t priority, const char* path,
                         int32_t swap);
// Parses and compiles a flattened text into a map that is not loaded (no file is read).
bool input_map_compile_text(InputMap* map, const char* text, uint64_t length, int32_t swap);
// Releases the preprocessor, frees the program, clears files, loaded and error. True at
// once when the map is not loaded; false when a handle left open cannot be closed.
bool input_map_free(InputMap* map);

// The n of "buttonN" (any case, decimal digits, below 924), else -1.
int32_t input_map_button_number(const char* word);
// padtype 0, arg0..arg7 1..8, config0..config22 9..31 (any case), else -1.
int32_t input_map_pad_symbol(const char* word);
// The definition name of an action (AttackLeft and AttackRight read "White" and "Black").
const char* input_map_action_name(uint32_t action);

// Preprocessing (also used by the map's load): flatten path and its includes into
// pre->text. Requires an empty text and include stack.
bool input_map_preprocess(InputMapPreprocessor* pre, FileService* files, const char* path, int32_t priority);
bool input_map_preprocess_with(InputMapPreprocessor* pre, const InputMapReader* reader, const char* path,
                               int32_t priority);
// Closes the handles left on the include stack (through files), frees the entries and
// the text and clears the record. False, keeping the rest of the stack, when a close
// cannot be run.
bool input_map_preprocess_release(InputMapPreprocessor* pre, FileService* files);

// Converts a decimal text ending with a zero byte; false on bad syntax.
bool parse_decimal_f32(const char* text, float* out);
