// The numbers of the command line, read once from the words as given.
#include "commands.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>

namespace boardsim::commands {

uint64_t parse_whole(const std::string& text, uint64_t low, uint64_t high, const std::string& what)
{
    // strtoull alone would skip spaces and take a sign: "-1" would become 2^64-1, which
    // --max-instructions allows.
    bool ok = !text.empty() && isdigit((unsigned char)text[0]);
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8.
    unsigned long long value = ok ? strtoull(text.c_str(), &end, 0) : 0;
    ok = ok && *end == '\0' && errno != ERANGE && value >= low && value <= high;
    if (!ok)
        throw UsageError(what + ": '" + text + "' is not a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high));
    return value;
}

double parse_mhz(const std::string& text)
{
    char* end = nullptr;
    double mhz = text.empty() ? NAN : strtod(text.c_str(), &end);
    // Negated so that NaN fails too: empty text, made NaN above, is refused before the null end is
    // read.
    if (!(mhz >= 1 && mhz <= 1000) || *end != '\0')
        throw UsageError("--cpu-clock: give the clock in MHz, 1 to 1000");
    return mhz;
}

}  // namespace boardsim::commands
