// The polling backstops of the host build, linked in beside the flash
// layer (cmake/host.cmake gives FLASH_PROGRAM_POLL_LIMIT and
// FLASH_ERASE_POLL_LIMIT); the types are those of flash.h. The board build
// compiles its figures into the flash layer instead.
#include <stdint.h>

static_assert(FLASH_PROGRAM_POLL_LIMIT >= 1 && FLASH_PROGRAM_POLL_LIMIT <= 0xFFFF,
              "a byte program's polls are counted in 16 bits");
static_assert(FLASH_ERASE_POLL_LIMIT >= 1, "an erase polls at least once");

extern const uint16_t PROGRAM_POLL_LIMIT = FLASH_PROGRAM_POLL_LIMIT;
extern const uint32_t ERASE_POLL_LIMIT = FLASH_ERASE_POLL_LIMIT;
