// The board runtime's printf engine, compiled for the host.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"

namespace {

// A buffer of a given size whose flushes are kept, chunk by chunk.
struct Sink {
    explicit Sink(size_t size) : data(size)
    {
        buffer = {data.data(), data.data() + size, flush};
    }

    static void flush(FORMAT_BUFFER& b)
    {
        Sink& sink = *reinterpret_cast<Sink*>(&b);
        // The engine flushes only a full buffer.
        EXPECT_EQ(b.next, b.end);
        sink.chunks.emplace_back(sink.data.data(), b.next);
        b.next = sink.data.data();
    }

    // Everything written so far: the flushed chunks and what is still held.
    std::string text() const
    {
        std::string all;
        for (const auto& c : chunks)
            all += c;
        return all + std::string(data.data(), (const char*)buffer.next);
    }

    FORMAT_BUFFER buffer;  // first, so that flush finds the Sink
    std::vector<char> data;
    std::vector<std::string> chunks;
};

void vformat(Sink& sink, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format_to(sink.buffer, fmt, args);
    va_end(args);
}

std::string format(const char* fmt, ...)
{
    Sink sink(64);
    va_list args;
    va_start(args, fmt);
    format_to(sink.buffer, fmt, args);
    va_end(args);
    return sink.text();
}

TEST(DosPrintf, Conversions)
{
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {format("error count=%d\n", 0), "error count=0\r\n"},
        {format("0x8000:1000*%d=%x\n", 32, 0xAA), "0x8000:1000*32=aa\r\n"},
        {format("0xb800:1000*%d=%x\n", 0, 0x55), "0xb800:1000*0=55\r\n"},
        {format("%d|%d", -1, 262144), "-1|262144"},
        {format("%d", INT32_MAX), "2147483647"},
        {format("%d", INT32_MIN), "-2147483648"},
        {format("%x", 0u), "0"},
        {format("%x", UINT32_MAX), "ffffffff"},
        {format("%X", 0xBEEFu), "BEEF"},
        {format("%X|%x", UINT32_MAX, 0x80000000u), "FFFFFFFF|80000000"},
        {format("%X%x000-%X%xfff program  %s!!", 0xA, 8, 0xA, 0xF, "ok"), "A8000-Affff program  ok!!"},
        {format("%s|%s", "80000-8ffff erase ok!!", ""), "80000-8ffff erase ok!!|"},
        // %% is one %; what it does not know prints as it stands and takes
        // no argument.
        {format("%q|%d", 5), "%q|5"},
        {format("%ld|%5d|%-x|%c|%x", 0x3Eu), "%ld|%5d|%-x|%c|3e"},
        {format("100%%|%-7q|%%d|%d", 9), "100%|%-7q|%d|9"},
        {format("end %"), "end %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// The same text whatever the buffer size; the buffer is flushed only when
// a character finds it full, and what is left stays for the caller's flush.
TEST(DosPrintf, FlushesOnlyAFullBuffer)
{
    const char* expected = "error count=12345\r\nB8000-Bffff program  ok!!0xb800:1000*32=aa\r\n";
    for (size_t size = 1; size <= 70; ++size) {
        Sink sink(size);
        vformat(sink, "error count=%d\n%s0xb800:1000*%d=%x\n", 12345, "B8000-Bffff program  ok!!",
                32, 0xAA);
        EXPECT_EQ(sink.text(), expected) << "buffer of " << size;
        EXPECT_EQ(sink.chunks.size(), (strlen(expected) - 1) / size) << "buffer of " << size;
    }
}

// A text stream: each line feed out as CR LF, in the format and in what a
// %s gives, also where the pair falls across a flush.
TEST(DosPrintf, TextStreamWritesCrLf)
{
    for (size_t size = 1; size <= 12; ++size) {
        Sink sink(size);
        vformat(sink, "\n%d\n%s\n", 7, "a\nb");
        EXPECT_EQ(sink.text(), "\r\n7\r\na\r\nb\r\n") << "buffer of " << size;
    }
}

}  // namespace
