/*
 * Parses a report in one forward sweep, with a single cursor that each matched piece moves on. For
 * each of four sectors it takes the erase message, then two halves, each a program message
 * followed by a pass of error and progress lines up to a closing count. The parser writes its
 * counts straight into the caller's summary, and the running error total there carries over from
 * pass to pass and sector to sector. The first mismatch is recorded with its byte position and
 * ends the parse, so the counts then cover only what came before it.
 */
#include "report_check.h"

#include <cstdio>
#include <cstring>

namespace testing_support {

namespace {

// These texts are matched byte for byte, so the mixed letter case and the two spaces after
// "program" are part of the format.
struct Sector {
    const char* erase;   // the message up to "ok!!"/"fail!!"
    const char* lower;
    const char* lower_segment;
    const char* upper;
    const char* upper_segment;
};

const Sector SECTORS[] = {
    {"80000-8ffff erase ", "80000-87fff program  ", "0x8000", "88000-8ffff program  ", "0x8800"},
    {"90000-9ffff erase ", "90000-97fff program  ", "0x9000", "98000-9ffff program  ", "0x9800"},
    {"A0000-Affff erase ", "A0000-A7fff program  ", "0xa000", "A8000-Affff program  ", "0xa800"},
    {"B0000-Bffff erase ", "B0000-B7fff program  ", "0xb000", "B8000-Bffff program  ", "0xb800"},
};

class Parser {
public:
    // The text and the summary are held by reference and must outlive the parser; the line end is
    // copied.
    Parser(const std::string& text, const std::string& line_end, ReportSummary& summary)
        : text_(text), eol_(line_end), s_(summary)
    {
    }

    // Moves the cursor only on a full match, so after a false the caller can try another word at
    // the same place.
    bool literal(const std::string& word)
    {
        if (text_.compare(at_, word.size(), word) != 0)
            return false;
        at_ += word.size();
        return true;
    }

    bool number(long& value)
    {
        size_t start = at_;
        value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 10)
            value = value * 10 + (text_[at_++] - '0');
        return at_ > start;
    }

    // "ok!!" or "fail!!"; gives true for ok.
    bool outcome(bool& ok)
    {
        if (literal("ok!!"))
            ok = true;
        else if (literal("fail!!"))
            ok = false;
        else
            return fail("expected ok!! or fail!!");
        return true;
    }

    bool pass(const char* segment, const char* pattern)
    {
        long last_index = -1;
        for (;;) {
            size_t line = at_;
            long value;

            // The closing count runs straight into the next message, so the
            // count is read as the number it must be, not as digits.
            if (literal("error count=")) {
                // With a total of 0, the closing count and the next message read "error
                // count=088000-8ffff program", where reading digits would give 88000. So the total
                // plus one with a line end is tried first, as an error line, and then the bare
                // total, as the close.
                if (literal(std::to_string(s_.final_count + 1) + eol_)) {
                    ++s_.final_count;
                    continue;
                }
                // The unchanged total followed by a line end is a repeated error line, not a
                // close, and is refused.
                if (literal(std::to_string(s_.final_count)) && !literal(eol_))
                    return true;
                return fail("an error count that does not follow the running total " +
                            std::to_string(s_.final_count));
            }
            at_ = line;
            if (!literal(std::string(segment) + ":1000*") || !number(value) ||
                !literal(std::string("=") + pattern + eol_))
                return fail("expected an error, progress or closing line");
            // Indexes may skip but not repeat or fall; starting from -1 lets 0 through. A half
            // sector is 32768 bytes, so 32 * 1000 is the last multiple of 1000 in it.
            if (value <= last_index || value > 32)
                return fail("progress index " + std::to_string(value) + " out of order");
            last_index = value;
            ++s_.progress_lines;
        }
    }

    // Keeps only the first error, so a caller adding a broader message afterwards does not hide
    // the exact one.
    bool fail(const std::string& what)
    {
        if (s_.error.empty())
            s_.error = "at byte " + std::to_string(at_) + ": " + what + " (near \"" +
                       text_.substr(at_, 40) + "\")";
        return false;
    }

    bool at_end() const { return at_ == text_.size(); }

private:
    const std::string& text_;
    const std::string eol_;
    ReportSummary& s_;
    size_t at_ = 0;
};

}  // namespace

ReportSummary check_secttest_report(const std::string& report, const std::string& line_end)
{
    ReportSummary s;
    Parser p(report, line_end, s);
    for (const Sector& sector : SECTORS) {
        bool ok = false;
        if (!p.literal(sector.erase))
            return p.fail(std::string("expected ") + sector.erase), s;
        if (!p.outcome(ok) || !p.literal(line_end))
            return p.fail("erase message"), s;
        (ok ? s.erase_ok : s.erase_fail)++;
        for (int half = 0; half < 2; ++half) {
            if (!p.literal(half ? sector.upper : sector.lower))
                return p.fail("expected a program message"), s;
            // Unlike the erase outcome, this one has no line end after it: the pass's first line
            // follows at once.
            if (!p.outcome(ok))
                return s;
            (ok ? s.program_ok : s.program_fail)++;
            if (!p.pass(half ? sector.upper_segment : sector.lower_segment, half ? "55" : "aa"))
                return s;
        }
    }
    if (!p.at_end())
        p.fail("text after the last closing count");
    return s;
}

}  // namespace testing_support
