#pragma once
// A seam for tests that fail one store command on purpose.

#include <cstdint>

namespace vyn_store::fault {
// Test seam, off unless armed. Counts the store commands this process issues (each command of a Redis
// pipeline or transaction counts, and each request of the key-value backend, a write of
// several pairs or keys once for each); the nth one after `arm`
// (1-based) fails once: Refuse = not sent, the call fails with a connection error; LoseReply = sent and
// applied, then the reply is dropped, the connection broken and the call fails.
enum class Mode { Refuse, LoseReply };
void arm(uint64_t nth, Mode mode);
// The process goes down at the nth command: it fails as `mode` says, and every later one is
// refused until `disarm` (a kill at that command, the process's memory left to drop).
void arm_down(uint64_t nth, Mode mode);
void disarm();
uint64_t count();   // commands counted since the last arm() or reset_count()
void reset_count();
bool fired();       // the armed fault has struck
// Commands issued on the calling thread from now on are neither counted nor failed: a test's
// stand-in for another process (a worker) runs on a thread of its own.
void exempt_this_thread();
}  // namespace vyn_store::fault
