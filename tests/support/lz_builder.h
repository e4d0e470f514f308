// Writes back-reference compressed streams for tests: command by command (every command
// form, chosen or picked as the shortest that fits) while tracking the output they decode
// to, or by compressing a buffer with a greedy matcher.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum class LzForm { Auto, Short, Medium, Long };  // the 2-, 3- and 4-byte copy commands

class LzWriter {
 public:
  // type 0x10 / 0x11 (3-byte sizes) or 0x90 / 0x91 (4-byte sizes); the declared size is
  // written by finish() unless declared_size is set.
  explicit LzWriter(uint8_t type = 0x10) : type_(type) {}

  // Literal bytes: whole runs of 4..112 go out as run commands at once; the last 0..3 wait
  // to ride on the next copy or end command.
  void literals(const uint8_t* bytes, size_t n);
  void literals(const std::vector<uint8_t>& bytes) { literals(bytes.data(), bytes.size()); }
  // Repeats n bytes from distance back (with up to 3 pending literals before it). Returns
  // false when no command of the form can carry it.
  bool copy(uint32_t distance, uint32_t n, LzForm form = LzForm::Auto);
  // One literal-run command of exactly n (4..112, a multiple of 4) bytes; pending literals
  // must be empty.
  bool literal_run(const uint8_t* bytes, uint32_t n);
  // The end command with the pending literals (0..3); then the stream.
  std::vector<uint8_t> finish();

  // Raw command bytes, for damaged streams.
  void raw(const std::vector<uint8_t>& bytes) { body_.insert(body_.end(), bytes.begin(), bytes.end()); }

  const std::vector<uint8_t>& output() const { return output_; }  // what the stream decodes to
  int64_t declared_size = -1;       // header size override
  uint32_t second_size = 0;         // value of the skipped size field of odd types
  bool end_command = true;          // false: no end command (a damaged stream)
  uint32_t counts[5] = {0, 0, 0, 0, 0};  // commands written: short, medium, long, run, end

 private:
  void flush_runs();
  uint8_t type_;
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> body_;
  std::vector<uint8_t> output_;
};

// Greedy compression of any input (nonempty, below 2^31 bytes) into a stream of type 0x10
// (or 0x90 at 16 MiB and above); it decodes exactly to the input.
std::vector<uint8_t> lz_compress(const std::vector<uint8_t>& input);
