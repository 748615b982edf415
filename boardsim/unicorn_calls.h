// Calling Unicorn from the emulated CPU's files: an error it returns, a
// register by Capstone's id, and the abort() it ends with on an internal
// error, which gives up the run it was in, as any other stop does.
#pragma once

#include <stdint.h>

#include <functional>

#include <unicorn/unicorn.h>

namespace boardsim {

// Throws std::runtime_error "doing: Unicorn's reason" on an error.
void check(uc_err error, const char* doing);

// A register by Capstone's id, read from Unicorn (16-bit ones as 16 bits);
// context is the uc_engine.
uint32_t register_value(void* context, unsigned id);

// An abort while Unicorn runs (in_unicorn) and no hook of ours is running
// lands back in survives_unicorn_abort; one in this program's own hooks (a
// failed check, a sanitizer) is left to end the process.
extern bool in_unicorn;
extern int in_hooks;

// Marks the time spent in a hook.
struct InHook {
    InHook() { ++in_hooks; }
    ~InHook() { --in_hooks; }
};

// Runs run; false when Unicorn aborted inside it.
bool survives_unicorn_abort(const std::function<void()>& run);

}  // namespace boardsim
