// The board runtime's printf engine, compiled for the host.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "format.h"

namespace {

void append(char c, void* context)
{
    static_cast<std::string*>(context)->push_back(c);
}

std::string format(const char* fmt, ...)
{
    std::string out;
    va_list args;
    va_start(args, fmt);
    int n = format_to(append, &out, fmt, args);
    va_end(args);
    EXPECT_EQ(n, (int)out.size()) << fmt;
    return out;
}

TEST(DosPrintf, Conversions)
{
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {format("error count=%d\n", 0), "error count=0\n"},
        {format("0x8000:1000*%d=%x\n", 32, 0xAA), "0x8000:1000*32=aa\n"},
        {format("%d", -1), "-1"},
        {format("%d", INT32_MAX), "2147483647"},
        {format("%d", INT32_MIN), "-2147483648"},
        {format("%i", 262144), "262144"},
        {format("%u", 0u), "0"},
        {format("%u", UINT32_MAX), "4294967295"},
        {format("%x", 0u), "0"},
        {format("%x", UINT32_MAX), "ffffffff"},
        {format("%X", 0xBEEFu), "BEEF"},
        {format("%ld", (long)INT32_MIN), "-2147483648"},
        {format("%lu", (unsigned long)UINT32_MAX), "4294967295"},
        {format("%lx", 0x3E800ul), "3e800"},
        {format("%hu", 65535), "65535"},
        {format("%s|%s", "80000-8ffff erase ok!!", ""), "80000-8ffff erase ok!!|"},
        {format("%s", (const char*)nullptr), "(null)"},
        {format("%c%c", 'o', 'k'), "ok"},
        {format("100%%"), "100%"},
        {format("%05x", 0x3Eu), "0003e"},
        {format("%4d|%-4d|", -7, 7), "  -7|7   |"},
        {format("%05d", -42), "-0042"},
        {format("%q"), "%q"},
        {format("end %"), "end %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

}  // namespace
