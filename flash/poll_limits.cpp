// The polling backstops, fixed per build by FLASH_PROGRAM_POLL_LIMIT and
// FLASH_ERASE_POLL_LIMIT (see flash/CMakeLists.txt).
#include "flash.h"

const ULONG PROGRAM_POLL_LIMIT = FLASH_PROGRAM_POLL_LIMIT;
const ULONG ERASE_POLL_LIMIT = FLASH_ERASE_POLL_LIMIT;
