// The process-wide token counter and per-thread identities of the request channels.
//
// Channel ids, producer, slot, claim and item tokens and thread identities all come from
// one counter, so no two of them are equal within the process.
#pragma once

#include <stdint.h>

// The next token (the counter starts at 1). ZARN_EOVERFLOW once the counter has reached
// all ones: it never wraps to a value already handed out.
int request_token_draw(uint64_t* out);

// Sets the value the next draw returns and gives back the one it would have returned;
// lets a test reach the end of the counter and come back.
uint64_t request_token_counter_exchange(uint64_t next);

// The calling thread's identity; ZARN_ENOENT when it has none yet.
int request_thread_identity(uint64_t* out);

// The calling thread's identity, drawn on first need; its cell is freed when the thread
// ends. ZARN_ENOMEM, ZARN_EOVERFLOW (no token left) or the key's failure.
int request_thread_identity_create(uint64_t* out);
