// The back-reference compression of game files and archive members: a header with the
// decoded size, then commands that each copy a few literal bytes and then repeat bytes
// already produced. Decoding works in the caller's buffer and allocates nothing.
//
// Results: 0, LZ_NOT_STREAM when the data is not such a stream at all, LZ_BAD_INPUT for a
// damaged or undecodable one. A stream never makes the decoder read past `length` bytes
// or write past `capacity` bytes. The decoders write *produced only on success.
#pragma once

#include <stdint.h>

enum : int {
  LZ_OK = 0,
  LZ_NOT_STREAM = 1,  // byte 1 is not 0xFB, a type outside the family, a size of 0 or >= 2^31
  LZ_BAD_INPUT = 2,   // null pointers, empty or cut short, undecodable type, bad command, no end
};

enum : uint64_t {
  LZ_MAX_DECODED_SIZE = 0x7FFFFFFF,
  LZ_MAX_LITERAL_RUN = 112,
  LZ_MAX_COPY = 1028,
  LZ_MAX_DISTANCE = 131072,
};

// The declared size of the decoded data.
int lz_get_decoded_size(const void* data, uint64_t length, uint64_t* size);
// The declared size and the offset of the first command.
int lz_parse_header(const void* data, uint64_t length, uint64_t* size, uint64_t* data_start);

// Decodes up to and including the end command; input after it is ignored and the bytes
// produced may be fewer than declared. Bytes of the buffer past *produced may be
// overwritten (the decoder copies in whole blocks where the buffer has room).
int lz_decode(const void* data, uint64_t length, void* buffer, uint64_t capacity, uint64_t* produced);
// As lz_decode, but the end command must close the input exactly and the output must be
// exactly the declared size.
int lz_decode_exact(const void* data, uint64_t length, void* buffer, uint64_t capacity, uint64_t* produced);
int lz_decode_core(const void* data, uint64_t length, void* buffer, uint64_t capacity, uint64_t* produced,
                   int exact);
