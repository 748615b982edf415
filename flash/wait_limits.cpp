// The wait bounds of the host build, linked in beside the flash layer
// (cmake/host.cmake gives the FLASH_ figures); the types are those of
// flash.h. The board build compiles its figures into the flash layer
// instead.
#include "memory.h"

static_assert(FLASH_PROGRAM_UNTIMED_PASSES >= 1 && FLASH_PROGRAM_UNTIMED_PASSES <= 0xFFFF,
              "a byte program's untimed passes, after the first two, are counted in 16 bits");
static_assert(FLASH_ERASE_UNTIMED_POLLS >= 2 && FLASH_ERASE_UNTIMED_POLLS <= 0x10000,
              "an erase polls more than once before its timer, counted in 16 bits");
static_assert((uint64_t)FLASH_ERASE_TIME_LIMIT_US * TIMER_HZ / 1000000 < 0xFFFF0000u,
              "the erase bound, in timer ticks, fits 32 bits");

extern const ULONG PROGRAM_TIME_LIMIT = (ULONG)((uint64_t)FLASH_PROGRAM_TIME_LIMIT_US * TIMER_HZ / 1000000);
extern const ULONG ERASE_TIME_LIMIT = (ULONG)((uint64_t)FLASH_ERASE_TIME_LIMIT_US * TIMER_HZ / 1000000);
extern const USHORT PROGRAM_UNTIMED_PASSES = FLASH_PROGRAM_UNTIMED_PASSES;
extern const ULONG ERASE_UNTIMED_POLLS = FLASH_ERASE_UNTIMED_POLLS;
