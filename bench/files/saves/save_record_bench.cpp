// The CRC-16 of the save records over a replay header and a whole largest replay image, and
// packing and unpacking one career block (a game record packs ten, a replay header twelve).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

#include "files/saves/save_record.h"

namespace {

void BM_SaveCrc16(benchmark::State& state) {
  std::vector<uint8_t> bytes((size_t)state.range(0));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 31 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(save_crc16(bytes.data(), bytes.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveCrc16)->Arg(SAVE_REPLAY_HEADER_SIZE)->Arg(0x800000);

void BM_CareerBlockPackUnpack(benchmark::State& state) {
  CareerBlock* block = (CareerBlock*)calloc(1, sizeof(CareerBlock));
  std::vector<uint8_t> saved(SAVE_CAREER_BLOCK_SIZE);
  for (auto _ : state) {
    career_block_pack(saved.data(), block);
    career_block_unpack(block, saved.data());
    benchmark::DoNotOptimize(saved.data());
  }
  free(block);
}
BENCHMARK(BM_CareerBlockPackUnpack);

}  // namespace
