// Frames of nested calls take their registers from the instance's register stack and,
// once it is full, from blocks of their own; the stack is gone when the outer call ends.
#include <gtest/gtest.h>

#include <vector>

#include "script/vm/script_interp.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/script_vm_doubles.h"

namespace {

// f(n) = n <= 0 ? 0 : f(n - 1) + 1, with the given register count per frame.
LunAsm chain(uint32_t registers) {
  LunAsm as;
  as.registers = registers;
  as.function().load_int(3, 1).op("sub", 4, 1, 3).load_int(5, 0);
  const uint32_t at = as.here();
  as.op("le", 6, 1, 5).jump("jt", 6, 0).op_imm("ldfn", 2, 0).op("call", 7, 2, 4).op("add", 7, 7, 3).op("ret", 7);
  as.patch_jump(at + 1, as.here());
  as.op("ret", 5);
  return as;
}

TEST(ScriptRegisterStack, DeepChainsOfSmallAndLargeFramesAgree) {
  for (uint32_t registers : {8u, 256u}) {
    SCOPED_TRACE(registers);
    ScriptVmDoubles doubles;
    doubles.install();
    ScriptInstance instance;
    script_instance_vm_init(&instance);
    ScriptTable* self = nullptr;
    ASSERT_EQ(script_table_create(&self, 32), 0);
    ScriptFuncRef funcref = {};
    const std::vector<uint8_t> bytes = chain(registers).bytes();
    ASSERT_EQ(script_chunk_decode(&funcref, bytes.data(), bytes.size()), 0);
    const ScriptValue depth = script_value_int(150);  // 256-register frames overflow the stack
    ScriptValue result = script_value_nil();
    ASSERT_EQ(script_execute(&instance, &funcref, 0, self, &depth, &result, nullptr, 0), 0);
    EXPECT_EQ(result.type, SCRIPT_VALUE_INT);
    EXPECT_EQ(script_value_low(&result), 150u);
    EXPECT_EQ(instance.register_stack, nullptr);
    EXPECT_EQ(instance.register_stack_top, 0u);
    EXPECT_EQ(self->references, 1u);
    script_table_release(&self);
    script_chunk_free(&funcref);
  }
}

// A held stack serves every outer call made while it is held and outlives them; only the
// hold that took it gives it back, and only a stack no frame stands on.
TEST(ScriptRegisterStack, AHeldStackServesEveryCallUntilReleased) {
  ScriptVmDoubles doubles;
  doubles.install();
  ScriptInstance instance;
  script_instance_vm_init(&instance);
  ScriptTable* self = nullptr;
  ASSERT_EQ(script_table_create(&self, 32), 0);
  ScriptFuncRef funcref = {};
  const std::vector<uint8_t> bytes = chain(8).bytes();
  ASSERT_EQ(script_chunk_decode(&funcref, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(script_register_stack_hold(&instance), 1);
  uint8_t* const held = instance.register_stack;
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(script_register_stack_hold(&instance), 0) << "already held";
  for (int32_t n : {3, 40}) {
    const ScriptValue depth = script_value_int(n);
    ScriptValue result = script_value_nil();
    ASSERT_EQ(script_execute(&instance, &funcref, 0, self, &depth, &result, nullptr, 0), 0);
    EXPECT_EQ(script_value_low(&result), (uint32_t)n);
    EXPECT_EQ(instance.register_stack, held) << "the calls did not free the held stack";
    EXPECT_EQ(instance.register_stack_top, 0u);
  }
  script_register_stack_release(&instance, 0);
  EXPECT_EQ(instance.register_stack, held) << "a hold that took nothing releases nothing";
  instance.register_stack_top = 16;
  script_register_stack_release(&instance, 1);
  EXPECT_EQ(instance.register_stack, held) << "a frame still stands on it";
  instance.register_stack_top = 0;
  script_register_stack_release(&instance, 1);
  EXPECT_EQ(instance.register_stack, nullptr);
  EXPECT_EQ(self->references, 1u);
  script_table_release(&self);
  script_chunk_free(&funcref);
}

}  // namespace
