// The words of a board fault, as `boardsim fault add` takes them and
// `boardsim fault list` gives them back ("stuck-cell 90010 --value 00"):
// the command line, the table of board scenarios and the fault list all
// read and write faults here. A new kind of fault is one row of the
// table in fault_text.cpp.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"

namespace board {

// Words that name no fault, said so that the user can mend them (a usage
// error on the command line).
class FaultWordsError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One kind of fault: its first word, what it is, and how the words after
// that word are read and written.
struct FaultSyntax {
    const char* name;     // "stuck-cell"
    const char* summary;  // one line, for --help
    const char* usage;    // the words after the name: "ADDR [--value XX]"
    Fault::Kind kind;
    // The option after the address and its value when it is left out
    // (nullptr: none), for the kinds the table reads alike.
    const char* option;
    const char* option_default;
    // Reads the words after the name (throws FaultWordsError) and writes
    // them back for a fault of this kind.
    Fault (*parse)(const FaultSyntax& syntax, const std::vector<std::string>& words);
    std::string (*words)(const FaultSyntax& syntax, const Fault& fault);
};

// Every kind, in the order --help lists them.
const std::vector<FaultSyntax>& fault_syntaxes();
// "stuck-cell, bad-read, ...": for the message on a word that is no kind.
std::string fault_kind_names();

// The fault of words (the first its kind); throws FaultWordsError, also
// for a fault the board cannot carry (fault_refusal).
Fault parse_fault(const std::vector<std::string>& words);
// The same of a line, words split on white space.
Fault parse_fault(const std::string& text);
// The words of fault, as parse_fault takes them.
std::string fault_words(const Fault& fault);

// A hexadecimal number ("0x" may stand before it) of at most max; what
// names it in messages. Throws FaultWordsError.
uint32_t parse_hex(const std::string& text, uint32_t max, const std::string& what);
// An address in window ("flash", ...: what names the window in messages).
uint32_t parse_address(const std::string& text, const AddressRange& window,
                       const std::string& what);

}  // namespace board
