// Which thread is the host (main) thread.
#pragma once

// 1 when the calling thread is (now) the host thread. The first caller takes the claim;
// it is never released, and any other thread gets 0 from then on.
int host_thread_claim(void);

// 1 on the thread that holds the claim, else 0.
int host_thread_is_current(void);
