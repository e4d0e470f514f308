// Register bytecode for every input action's tree, and the load and release of a map.
#include <stdlib.h>
#include <string.h>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_parser.h"
#include "host/common/status.h"

namespace {

// Turns parsed action definitions into flat register bytecode and manages the load and release of
// a map. compile_all walks the action table, finds each definition by name and has
// input_map_compile_node append its tree to one growing array, with jumps kept as indexes.
// input_map_compile then copies that array to its final block and turns the indexes into pointers.
// A load runs preprocess, parse and compile in that order and shares the map's loaded flag with
// input_map_free, which must succeed before the map can be loaded again. The position of a name in
// this table is its action number.
const char* const kActionNames[INPUT_ACTION_COUNT] = {
    "CruiseTurn", "CruiseCrouch", "CruiseBrake", "BoardPress", "BoardPivot", "White", "Black", "PrewindTurn",
    "PrewindSpin", "PrewindFlip", "AirAdjRotFB", "AirAdjRotLR", "LateSpin", "RailSpin", "Spin", "Flip",
    "WipeoutRecover", "JumpPressed", "JumpHeld", "BoostPressed", "BoostHeld", "Tweak", "OllieHeld", "RailBalance",
    "HandplantBalance", "Handplant", "GateAnticipate", "UberGrind1", "UberGrind2", "UberGrind3", "UberGrind4",
    "Trick1", "Trick2", "Trick3", "Trick4", "Trick5", "Trick6", "Trick7", "Trick8", "Trick9", "Trick10", "Trick11",
    "Trick12", "Trick13", "Trick14", "Trick15", "ResetPath", "CameraActivate", "CameraTurn", "CameraPitch",
    "CameraMove", "CameraStrafe", "CameraBoost", "CameraInGameTurn", "CameraInGamePitch", "CameraInGameZoom",
    "CameraInGameNext", "CameraNextStatCam", "CameraPrevStatCam", "CameraGoToStatCam", "MenuButton", "MenuKey",
    "MenuLeft", "MenuRight", "MenuUp", "MenuDown", "MenuLeftShift", "MenuRightShift", "EditorHelp",
    "EditorCursorSnap", "EditorRotateLeft", "EditorRotateRight", "EditorRotateUp", "EditorRotateDown",
    "EditorRotateHold", "EditorZoomIn", "EditorZoomOut", "EditorModeOrient", "EditorModeSlow", "EditorModeFast",
    "EditorModeFaster", "EditorModeLeft", "EditorModeRight", "EditorModeUp", "EditorModeDown", "EditorTeleportAI",
    "PEAddEvent", "PEStartPath", "PEMoveNode", "PEDeleteNode", "PEWaitForNoInput", "CVToggleDisplayMode",
    "CVMoveCursor", "CVTriggerHeld", "CVTriggerReleased", "CVMoveModelChangeAxis", "CVMoveModelToggle",
    "CVMoveModelCancel", "CVEditModelSelect", "CVEditModelHideMenu", "CVEditModelZeroValue", "FEAdvance",
    "ReplayExit", "ReplayPlay", "ReplayFForward", "ReplayFBackward", "ReplayStepForward", "ReplayStepSlow",
    "ReplayCycleCamera", "ReplayDebugLoad", "ReplayDebugSave", "NISSkip", "UIStart", "UISelect", "UIUp", "UIDown",
    "UILeft", "UIRight", "UIUp2", "UIDown2", "UILeft2", "UIRight2", "UINext", "UIPrevious", "UIOption", "UIMisc",
    "UIRShift1", "UIRShift2", "UILShift1", "UILShift2", "UIRShift1Held", "UIRShift2Held", "UILShift1Held",
    "UILShift2Held", "UICheatMode", "UICheatUp", "UICheatDown", "UICheatLeft", "UICheatRight", "UICheatButton1",
    "UICheatButton2", "UICheatButton3", "UICheatButton4", "UICheatAnyKey", "UICamZoom", "UICamRotate", "UICamPan",
    "UIUpHeld", "UIDownHeld", "UILeftHeld", "UIRightHeld", "UINextHeld", "UIPreviousHeld", "UIOptionHeld",
    "UIMiscHeld", "UINextReleased", "UIPreviousReleased", "UIOptionReleased", "UIMiscReleased", "ScriptMenuKey",
    "ScriptEditHelp", "ScriptEditHeadingDelta", "ScriptEditPitchDelta", "ScriptEditFOVDelta", "ScriptEditRollDelta",
    "ScriptEditJitterDelta", "ScriptEditJitterRollDelta", "ScriptEditManualForwardMove", "ScriptEditManualSideMove",
    "ScriptEditManualUpMove", "ScriptEditTargetForwardMove", "ScriptEditTargetSideMove", "ScriptEditTargetUpMove",
    "ScriptEditTargetCamDistDelta", "ScriptEditSubjectLeadDistDelta", "ScriptEditSubjectLeadHeightDelta",
    "ScriptEditSubjectMoveCamForward", "ScriptEditAlgoLeadDistDelta", "ScriptEditAlgoLeadHeightDelta",
    "ScriptEditAlgoCamDistDelta", "ScreenCapture", "VideoCapture", "NetRiderAnalyzerToggle", "MemCardKey",
    "TestCameraFB", "TestCameraLR", "TestCameraOnOff", "ChaseCamZoom", "ChaseCamLR", "ChaseCam",
    "ChaseManualCamHeading", "ChaseManualCamPitch", "ChaseManualCamStrafe", "ChaseManualCamForward",
    "ChaseManualCamFast", "TestTerrainType", "MissionDebugPlay", "MissionDebugPreview", "MissionDebugRecord",
    "MissionDebugAnyPressed", "VoipOnOff", "ConsoleReset", "ReplayMenuUp", "ReplayMenuDown", "ReplayTimeLine",
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// Compares without regard to ASCII case. The last test is true only when both strings end
// together, so "UIUp" does not match "UIUp2".
bool same_word(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

struct EmitInstruction {
  InputMapInstruction ins;
  // Held as an index because the array can move whenever it grows; input_map_compile makes it a
  // pointer once the final block exists.
  int32_t target;  // index, or -1
};

struct InputMapEmitter {
  const InputMapParser* parser;
  EmitInstruction* code;
  uint32_t count;
  uint32_t capacity;
  // Bit r is set while register r holds a value still needed, so the register limit must not
  // exceed 64.
  uint64_t used;  // registers in use
  int32_t error;
  int32_t swap;
};

// Keeps the first error only, and returns -1 so that callers can pass the failure on in the same
// statement.
int32_t fail(InputMapEmitter* e, int32_t code) {
  if (e->error == 0) e->error = code;
  return -1;
}

// Appends one instruction; its index, or -1.
int32_t input_map_emit(InputMapEmitter* e, uint8_t opcode, int32_t dst, int32_t a, int32_t b, float imm) {
  if (e->count >= INPUT_MAP_MAX_INSTRUCTIONS) return fail(e, ZARN_EOVERFLOW);
  if (e->count == e->capacity) {
    uint32_t cap = e->capacity ? e->capacity * 2 : 256;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and input_map_compile still has to free it through e->code.
    EmitInstruction* grown = (EmitInstruction*)realloc(e->code, sizeof(EmitInstruction) * cap);
    if (!grown) return fail(e, ZARN_ENOMEM);
    e->code = grown;
    e->capacity = cap;
  }
  EmitInstruction* x = &e->code[e->count];
  memset(x, 0, sizeof *x);
  x->ins.opcode = opcode;
  x->ins.dst = (uint8_t)(dst < 0 ? 0 : dst);
  x->ins.a = (uint16_t)a;
  x->ins.b = (uint16_t)b;
  x->ins.imm = imm;
  x->target = -1;
  return (int32_t)e->count++;
}

int32_t take_register(InputMapEmitter* e) {
  // Picks the lowest free register, which keeps the numbers small: with 0 and 2 in use the next
  // one is 1.
  for (int32_t r = 0; r < (int32_t)INPUT_MAP_MAX_REGISTERS; ++r) {
    if (!(e->used & (1ull << r))) {
      e->used |= 1ull << r;
      return r;
    }
  }
  return fail(e, ZARN_EOVERFLOW);
}

void free_operand(InputMapEmitter* e, int32_t operand) {
  // Operands outside the register range, such as a channel read in place, own no register and are
  // left alone.
  if (operand >= 0 && operand < (int32_t)INPUT_MAP_MAX_REGISTERS) e->used &= ~(1ull << operand);
}

uint8_t opcode_of(uint8_t kind) {
  // The ranges do not collide: kinds 6 to 17 become 4 to 15, kinds from 20 become 16 to 29, and
  // the two single cases take 30 and 31. New node kinds have to keep this mapping free of
  // overlaps.
  if (kind >= 6 && kind <= 17) return (uint8_t)(kind - 2);
  if (kind == INPUT_NODE_NEG) return 30;
  if (kind == INPUT_NODE_NOT) return 31;
  return (uint8_t)(kind - 4);  // 20..33 -> 16..29
}

// The operand holding the node's value (dst when dst is a register), or -1 on error.
int32_t input_map_compile_node(InputMapEmitter* e, const InputMapNode* n, int32_t dst, uint8_t part) {
  switch (n->kind) {
    case INPUT_NODE_REFERENCE:
      // A part written on the reference replaces the inherited one for the whole definition. The
      // definition's tree is compiled in place, so every use emits its own copy of the code.
      if (n->part != INPUT_PART_DEFAULT) part = n->part;
      return input_map_compile_node(e, e->parser->definitions[n->value].tree, dst, part);
    case INPUT_NODE_CHANNEL:
    case INPUT_NODE_PAD_SYMBOL: {
      int32_t operand = INPUT_OPERAND_PADTYPE;
      if (n->kind == INPUT_NODE_PAD_SYMBOL) {
        if (n->value != 0) return fail(e, ZARN_ENOTSUP);
      } else {
        int32_t channel = n->value;
        // The else matters: a channel changed from 10 to 14 must not be changed back by the second
        // test.
        if (e->swap && channel == 10) channel = 14;
        else if (e->swap && channel == 14) channel = 10;
        // The channel's own part wins; the inherited one fills in only when the node names none.
        uint8_t p = n->part != INPUT_PART_DEFAULT ? n->part : part;
        // Each channel spans six consecutive operand numbers, one per part: channel 3 with part 2
        // is the base plus 20.
        operand = INPUT_OPERAND_CHANNEL_BASE + 6 * channel + p;
        if (p > INPUT_PART_DEFAULT || channel > (int32_t)INPUT_MAP_MAX_CHANNEL ||
            operand >= (int32_t)INPUT_MAP_MAX_OPERAND) {
          return fail(e, ZARN_EOVERFLOW);
        }
      }
      // Without a requested register the input is read in place and costs no instruction; a copy
      // is needed only when the caller fixed the destination, as a conditional's branches do.
      if (dst < 0) return operand;
      return input_map_emit(e, INPUT_OP_COPY, dst, operand, 0, 0.0f) < 0 ? -1 : dst;
    }
    case INPUT_NODE_CONSTANT:
      // A constant has no operand number of its own, so it must occupy a register even when the
      // caller asked for none.
      if (dst < 0) dst = take_register(e);
      if (dst < 0) return -1;
      return input_map_emit(e, INPUT_OP_LOAD, dst, 0, 0, n->constant) < 0 ? -1 : dst;
    case INPUT_NODE_CONDITIONAL: {
      int32_t c = input_map_compile_node(e, n->child[0], -1, part);
      if (c < 0) return -1;
      int32_t jz = input_map_emit(e, INPUT_OP_JUMP_IF_ZERO, 0, c, 0, 0.0f);
      if (jz < 0) return -1;
      // Released only after the jump that reads it has been emitted. The result may then reuse
      // this register, since neither branch needs the condition again.
      free_operand(e, c);
      // One register is chosen before either branch is compiled, so the value is in the same place
      // whichever path runs.
      if (dst < 0) dst = take_register(e);
      if (dst < 0 || input_map_compile_node(e, n->child[1], dst, part) < 0) return -1;
      int32_t jump = input_map_emit(e, INPUT_OP_JUMP, 0, 0, 0, 0.0f);
      if (jump < 0) return -1;
      // Forward targets are filled in once known. With a channel as condition and two constants,
      // starting at index 0: test at 0, load at 1, jump at 2, load at 3. The test then targets 3
      // and the jump targets 4, the instruction emitted next.
      e->code[jz].target = (int32_t)e->count;
      if (input_map_compile_node(e, n->child[2], dst, part) < 0) return -1;
      e->code[jump].target = (int32_t)e->count;
      return dst;
    }
    default: {
      // The first operand stays reserved while the second is compiled, so the second cannot
      // overwrite it.
      int32_t a = input_map_compile_node(e, n->child[0], -1, part);
      if (a < 0) return -1;
      int32_t b = 0;
      if (n->child[1]) {
        b = input_map_compile_node(e, n->child[1], -1, part);
        if (b < 0) return -1;
        free_operand(e, b);
      }
      // Both operands are released before the result register is chosen, so the result can land on
      // one of them. That keeps long chains within few registers, but the instruction has to read
      // its operands before it writes.
      free_operand(e, a);
      if (dst < 0) dst = take_register(e);
      if (dst < 0) return -1;
      return input_map_emit(e, opcode_of(n->kind), dst, a, b, 0.0f) < 0 ? -1 : dst;
    }
  }
}

int32_t find(const InputMapParser* p, const char* name) {
  // The first definition in parser order wins when several share a name.
  for (uint32_t i = 0; i < p->definition_count; ++i) {
    if (same_word(p->definitions[i].name, name)) return (int32_t)i;
  }
  return -1;
}

int32_t compile_all(InputMapEmitter* e, int32_t entries[INPUT_ACTION_COUNT], int32_t swap) {
  const InputMapParser* p = e->parser;
  for (uint32_t i = 0; i < INPUT_ACTION_COUNT; ++i) {
    // An action with no definition keeps -1 and gets no code, which is not an error.
    entries[i] = -1;
    int32_t d = find(p, kActionNames[i]);
    if (d < 0) continue;
    entries[i] = (int32_t)e->count;
    // Actions share no registers, so each starts with all of them free. The result goes to
    // register 0 without reserving it: the tree may use 0 for intermediate values because the
    // result is written last.
    e->used = 0;
    // The channel swap applies only to Tweak (21) and Trick1 to Trick15 (31 to 45). These numbers
    // are positions in kActionNames, so inserting or moving a name there means changing them too.
    e->swap = swap && (i == 21 || (i >= 31 && i <= 45));
    if (input_map_compile_node(e, p->definitions[d].tree, 0, INPUT_PART_DEFAULT) < 0) return e->error;
    if (input_map_emit(e, INPUT_OP_RETURN, 0, 0, 0, 0.0f) < 0) return e->error;
  }
  // A map that defines none of the known actions is rejected, which also keeps the later
  // allocation from being of size zero.
  return e->count == 0 ? ZARN_EINVAL : 0;
}

}  // namespace

const char* input_map_action_name(uint32_t action) {
  return action < INPUT_ACTION_COUNT ? kActionNames[action] : nullptr;
}

void input_map_program_free(InputMapProgram* program) {
  if (!program) return;
  free(program->instructions);
  // Clearing the struct makes a second call harmless and lets input_map_compile accept the program
  // again, as it refuses one that still has instructions.
  memset(program, 0, sizeof *program);
}

// The program must be empty on entry and is written only after every step has succeeded, so a
// failure leaves it as it was.
int32_t input_map_compile(const InputMapParser* parser, InputMapProgram* program, int32_t swap) {
  if (!parser || !program || program->instructions || parser->error || parser->lexer.syntax_error) return ZARN_EINVAL;
  InputMapEmitter e;
  memset(&e, 0, sizeof e);
  e.parser = parser;
  int32_t entries[INPUT_ACTION_COUNT];
  int32_t rc = compile_all(&e, entries, swap);
  InputMapInstruction* out = nullptr;
  if (rc == 0) {
    out = (InputMapInstruction*)malloc(sizeof(InputMapInstruction) * e.count);
    if (!out) rc = ZARN_ENOMEM;
  }
  for (uint32_t i = 0; rc == 0 && i < e.count; ++i) {
    out[i] = e.code[i].ins;
    int32_t t = e.code[i].target;
    if (t < 0) continue;
    // A jump must go forward, by at most INPUT_MAP_MAX_JUMP, and land inside the program. Since no
    // jump goes back, a run through the code cannot loop.
    if (t <= (int32_t)i || t - (int32_t)i > (int32_t)INPUT_MAP_MAX_JUMP || t >= (int32_t)e.count) {
      rc = ZARN_EOVERFLOW;
      break;
    }
    // Targets and entries point into this very block, so it cannot be moved or copied elsewhere
    // without recomputing them.
    out[i].target = out + t;
  }
  if (rc != 0) {
    free(out);
    free(e.code);
    return rc;
  }
  memset(program, 0, sizeof *program);
  for (uint32_t i = 0; i < INPUT_ACTION_COUNT; ++i) program->entries[i] = entries[i] < 0 ? nullptr : out + entries[i];
  program->instructions = out;
  program->count = e.count;
  free(e.code);
  return 0;
}

namespace {

// Parses and compiles; 0 or the load's error code.
int32_t parse_and_compile(InputMap* map, const char* text, uint64_t length, int32_t swap) {
  InputMapParser* parser = (InputMapParser*)calloc(1, sizeof(InputMapParser));
  if (!parser) return ZARN_ENOMEM;
  input_map_parser_init(parser, text, length);
  int32_t rc = 0;
  if (input_map_parse(parser)) {
    rc = input_map_compile(parser, &map->program, swap);
  } else {
    rc = parser->error ? parser->error : ZARN_EINVAL;
  }
  // The parser can go now because the program keeps no pointer into it or its trees.
  free(parser);
  return rc;
}

}  // namespace

bool input_map_load_from(InputMap* map, const InputMapReader* reader, int32_t priority, const char* path,
                         int32_t swap) {
  if (!map || !reader || !reader->read || !path || map->loaded) return false;
  // Set before anything can fail, so a map whose load returned false still counts as loaded and
  // must go through input_map_free before another try.
  map->loaded = 1;
  map->error = 0;
  InputMapPreprocessor* pre = &map->preprocessor;
  // On this path map->error stays 0; a nonzero value comes only from parsing or compiling.
  if (!input_map_preprocess_with(pre, reader, path, priority)) return false;
  int32_t rc = parse_and_compile(map, pre->text, pre->length, swap);
  if (rc == 0) return input_map_preprocess_release(pre, map->files);
  map->error = rc;
  // The status is saved across the release and put back, so the caller sees what preprocessing
  // reported rather than what the release left there.
  FileStatus kept = pre->status;
  input_map_preprocess_release(pre, map->files);
  pre->status = kept;
  return false;
}

bool input_map_load(InputMap* map, FileService* files, int32_t priority, const char* path, int32_t swap) {
  if (!map || !files || map->loaded) return false;
  // Stored first because input_map_free later hands it to the preprocessor's release.
  map->files = files;
  InputMapReader reader = input_map_file_reader(files);
  return input_map_load_from(map, &reader, priority, path, swap);
}

// Skips preprocessing, so the text must already be in its final form. Null text is accepted when
// the length is 0.
bool input_map_compile_text(InputMap* map, const char* text, uint64_t length, int32_t swap) {
  if (!map || (!text && length) || map->loaded) return false;
  map->loaded = 1;
  map->error = parse_and_compile(map, text, length, swap);
  return map->error == 0;
}

bool input_map_free(InputMap* map) {
  if (!map) return false;
  if (!map->loaded) return true;
  // The release comes first because it can fail. The program and the loaded flag are then
  // untouched, and the call can be repeated.
  if (!input_map_preprocess_release(&map->preprocessor, map->files)) return false;
  input_map_program_free(&map->program);
  map->files = nullptr;
  map->loaded = 0;
  map->error = 0;
  return true;
}
