// The host's start for the polls fixture (tests/dos/polls.cpp): its
// arguments handed over as the command tail, as DOS gives a .COM its own,
// and the board attached around it as for the programs.
#include <string>

#include "host_runtime.h"
#include "march.h"

int polls_main();

int main(int argc, char** argv)
{
    std::string tail;
    for (int k = 1; k < argc; ++k)
        tail += std::string(k > 1 ? " " : "") + argv[k];
    attach_command_tail(tail);
    char* name_only[] = {argv[0], nullptr};
    return board::run_hosted(polls_main, 1, name_only);
}
