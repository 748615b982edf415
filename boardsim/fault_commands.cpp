// The commands on the board's faults: fault add, fault list, fault clear.
// The kinds and their words are the fault grammar's (fault_text.h).
#include "commands.h"

#include <stdio.h>

#include "board_text.h"
#include "fault_text.h"
#include "image.h"

namespace boardsim::commands {

void cmd_fault_add(const Options& options, const std::vector<std::string>& words)
{
    board::Fault added = board::parse_fault(words);
    change_board(options, [&](board::Board& b) { b.add_fault(added); });
    printf("%s: fault added: %s\n", options.image.c_str(), board::fault_words(added).c_str());
}

void cmd_fault_list(const Options& options)
{
    board::HeldImage held(options.image, board::HeldImage::Use::Read);
    for (const auto& line : describe_faults(need_board(held)))
        printf("%s\n", line.c_str());
}

void cmd_fault_clear(const Options& options)
{
    size_t count = 0;
    change_board(options, [&](board::Board& b) {
        count = b.faults().size();
        b.clear_faults();
    });
    printf("%s: faults cleared (%zu taken off)\n", options.image.c_str(), count);
}

}  // namespace boardsim::commands
