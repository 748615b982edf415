// nvcheck: the second half of the retention test. Reads the battery window
// (segment 0x3000 below offset 0xF000) back once against 0xAA and reports
// what was lost. Writes nothing, so it can be run any number of times after
// one nvfill.
#include "board_map.h"
#include "memory.h"

namespace {

// The progress lines name the window's segment, as the report has always
// printed it.
constexpr char PROGRESS[] = "0x3000:1000*";
static_assert(names_segment(PROGRESS, BATTERY_SEGMENT), "the progress lines name the battery window's segment");

}  // namespace

int main()
{
    ERROR_COUNT error = 0;
    verify_mem(BATTERY_SEGMENT, BATTERY_SIZE, 0xAA, PROGRESS, error);
    return error != 0 ? STATUS_FAULT_FOUND : STATUS_PASSED;
}
