/*
 * Turns Unicorn's failures into ones the caller can handle: an error code becomes an exception, an
 * abort() a false return. survives_unicorn_abort installs a SIGABRT handler, sets a landing point
 * and runs the call; the handler jumps back there only while in_unicorn is set and in_hooks is
 * zero. The landing point and both marks are globals, so one guarded run can be under way at a
 * time.
 */
#include "unicorn_calls.h"

#include <capstone/capstone.h>
#include <setjmp.h>
#include <signal.h>

#include <stdexcept>
#include <string>

namespace boardsim {

bool in_unicorn = false;
int in_hooks = 0;

namespace {

// Points into the stack frame of survives_unicorn_abort, so it is null again before that returns.
sigjmp_buf* abort_landing = nullptr;

void on_abort(int)
{
    if (abort_landing && in_unicorn && !in_hooks)
        siglongjmp(*abort_landing, 1);
    // With the default action back, the raised signal ends the process as if no handler had been
    // there.
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

}  // namespace

void check(uc_err error, const char* doing)
{
    if (error != UC_ERR_OK)
        throw std::runtime_error(std::string(doing) + ": " + uc_strerror(error));
}

uint32_t register_value(void* context, unsigned id)
{
    int reg = 0;
    bool narrow = false;
    switch (id) {
    case X86_REG_EAX: reg = UC_X86_REG_EAX; break;
    case X86_REG_EBX: reg = UC_X86_REG_EBX; break;
    case X86_REG_ECX: reg = UC_X86_REG_ECX; break;
    case X86_REG_EDX: reg = UC_X86_REG_EDX; break;
    case X86_REG_ESI: reg = UC_X86_REG_ESI; break;
    case X86_REG_EDI: reg = UC_X86_REG_EDI; break;
    case X86_REG_EBP: reg = UC_X86_REG_EBP; break;
    case X86_REG_ESP: reg = UC_X86_REG_ESP; break;
    // The 16-bit names read the full register and mask it: EAX = 12345678h gives AX = 5678h. An id
    // not listed reads as 0.
    case X86_REG_AX: reg = UC_X86_REG_EAX, narrow = true; break;
    case X86_REG_BX: reg = UC_X86_REG_EBX, narrow = true; break;
    case X86_REG_CX: reg = UC_X86_REG_ECX, narrow = true; break;
    case X86_REG_DX: reg = UC_X86_REG_EDX, narrow = true; break;
    case X86_REG_SI: reg = UC_X86_REG_ESI, narrow = true; break;
    case X86_REG_DI: reg = UC_X86_REG_EDI, narrow = true; break;
    case X86_REG_BP: reg = UC_X86_REG_EBP, narrow = true; break;
    case X86_REG_SP: reg = UC_X86_REG_ESP, narrow = true; break;
    case X86_REG_CS: reg = UC_X86_REG_CS, narrow = true; break;
    case X86_REG_DS: reg = UC_X86_REG_DS, narrow = true; break;
    case X86_REG_ES: reg = UC_X86_REG_ES, narrow = true; break;
    case X86_REG_SS: reg = UC_X86_REG_SS, narrow = true; break;
    case X86_REG_FS: reg = UC_X86_REG_FS, narrow = true; break;
    case X86_REG_GS: reg = UC_X86_REG_GS, narrow = true; break;
    default: return 0;
    }
    uint32_t value = 0;
    uc_reg_read(static_cast<uc_engine*>(context), reg, &value);
    return narrow ? value & 0xFFFF : value;
}

bool survives_unicorn_abort(const std::function<void()>& run)
{
    sigjmp_buf landing;
    struct sigaction catch_abort = {}, before;
    catch_abort.sa_handler = on_abort;
    sigaction(SIGABRT, &catch_abort, &before);
    abort_landing = &landing;
    bool survived = true;
    // The 1 saves the signal mask too; without it the jump out of the handler would leave SIGABRT
    // blocked.
    if (sigsetjmp(landing, 1) == 0) {
        run();
    } else {
        // The jump skipped the rest of run, so the marks are reset here.
        in_unicorn = false;
        in_hooks = 0;
        survived = false;
    }
    abort_landing = nullptr;
    sigaction(SIGABRT, &before, nullptr);
    return survived;
}

}  // namespace boardsim
