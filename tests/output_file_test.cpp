// Where a run's outputs may land: one table of what can stand at a path
// (a file, nothing, a FIFO, a device, a folder, links to each, the run's
// own image, lock, new file, program and other output) against each
// output (the trace, the waveform, the image's new file, its lock, the
// image that new --force replaces). A refused output leaves the folder
// exactly as it was, byte for byte and link for link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "image.h"
#include "output_file.h"
#include "run_session.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using board::Board;

std::string read_all(const fs::path& path)
{
    return testing_support::read_file(path.string());
}

// Every entry of the folder: its kind, and its bytes or its link's target.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::file_status st = fs::symlink_status(entry.path());
        std::string name = entry.path().filename().string();
        if (fs::is_symlink(st))
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(st))
            entries[name] = "file of " + std::to_string(fs::file_size(entry.path())) + " bytes, hash " +
                            std::to_string(std::hash<std::string>{}(read_all(entry.path())));
        else
            entries[name] = "kind " + std::to_string((int)st.type());
    }
    return entries;
}

enum Output { TRACE, WAVEFORM, NEW_FILE, LOCK, IMAGE, OUTPUTS };
const char* const OUTPUT_NAMES[] = {"trace", "waveform", "new file", "lock", "image (new --force)"};

struct Kind {
    const char* name;
    // Puts the kind at `at` (in dir) and gives the path the output is
    // given: `at`, or a file of the run itself. other: the run's other
    // output.
    std::function<std::string(const fs::path& dir, const fs::path& at, const fs::path& other)> place;
    // Per output, in the order of Output: W written there, R refused, -
    // not a place that output can be sent.
    const char* expect;
};

fs::path make_file(const fs::path& at, const std::string& bytes)
{
    std::ofstream(at, std::ios::binary) << bytes;
    return at;
}

std::string link_to(const fs::path& at, const fs::path& target)
{
    fs::create_symlink(target, at);
    return at.string();
}

std::string fifo(const fs::path& at)
{
    mkfifo(at.c_str(), 0644);
    return at.string();
}

const Kind KINDS[] = {
    // new --force takes a file that starts as a board image (a damaged one
    // too) or an empty one, never another file.
    {"a regular file", [](auto&, auto& at, auto&) { return make_file(at, "MEMBOARD, old bytes").string(); }, "WWWWW"},
    {"a text file", [](auto&, auto& at, auto&) { return make_file(at, "notes").string(); }, "WWWWR"},
    {"an empty file", [](auto&, auto& at, auto&) { return make_file(at, "").string(); }, "WWWWW"},
    {"nothing", [](auto&, auto& at, auto&) { return at.string(); }, "WWWWW"},
    {"a FIFO", [](auto&, auto& at, auto&) { return fifo(at); }, "RRWRR"},
    {"a device", [](auto&, auto&, auto&) { return std::string("/dev/null"); }, "RR---"},
    {"a name in a folder not there", [](auto&, auto& at, auto&) { return (at.parent_path() / "nowhere" / "out").string(); },
     "RR--R"},
    {"a name under a file", [](auto& dir, auto&, auto&) { return (make_file(dir / "plain", "x") / "out").string(); },
     "RR--R"},
    {"a folder", [](auto&, auto& at, auto&) { fs::create_directory(at); return at.string(); }, "RRRRR"},
    {"a link to a regular file",
     [](auto& dir, auto& at, auto&) { make_file(dir / "target", "MEMBOARD, target"); return link_to(at, "target"); },
     "WWWRW"},
    {"a link to a text file",
     [](auto& dir, auto& at, auto&) { make_file(dir / "target", "notes"); return link_to(at, "target"); }, "WWWRR"},
    {"a dangling link", [](auto&, auto& at, auto&) { return link_to(at, "nowhere"); }, "WWWRW"},
    {"a link to a FIFO", [](auto& dir, auto& at, auto&) { fifo(dir / "fifo"); return link_to(at, "fifo"); }, "RRWRR"},
    {"a link to a device", [](auto&, auto& at, auto&) { return link_to(at, "/dev/null"); }, "RRWRR"},
    {"a link to a folder",
     [](auto& dir, auto& at, auto&) { fs::create_directory(dir / "sub"); return link_to(at, "sub"); }, "RRWRR"},
    {"the image", [](auto& dir, auto&, auto&) { return (dir / "board.img").string(); }, "RR---"},
    {"a link to the image", [](auto&, auto& at, auto&) { return link_to(at, "board.img"); }, "RRWR-"},
    {"a hard link to the image",
     [](auto& dir, auto& at, auto&) { fs::create_hard_link(dir / "board.img", at); return at.string(); }, "RR---"},
    {"the image's lock", [](auto& dir, auto&, auto&) { return (dir / "board.img.lock").string(); }, "RR---"},
    {"the image's new file", [](auto& dir, auto&, auto&) { return (dir / "board.img.new").string(); }, "RR---"},
    {"the program", [](auto& dir, auto&, auto&) { return (dir / "P.COM").string(); }, "RR---"},
    {"a link to the program", [](auto&, auto& at, auto&) { return link_to(at, "P.COM"); }, "RRWR-"},
    {"the other output", [](auto&, auto&, auto& other) { return other.string(); }, "RR---"},
    {"a link to the other output",
     [](auto&, auto& at, auto& other) { make_file(other, "other"); return link_to(at, other.filename()); }, "RR---"},
};

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("output-file-test-" + std::to_string(getpid()));
        fs::remove_all(base);
    }
    void TearDown() override { fs::remove_all(base); }

    // A folder holding a board image and a program.
    fs::path fresh(int n)
    {
        fs::path dir = base / std::to_string(n);
        fs::create_directories(dir);
        board::save_image(Board(3), (dir / "board.img").string());
        make_file(dir / "P.COM", "\xb4\x4c\xcd\x21");
        return dir;
    }

    // Sends output to path; true where it was written, false where refused.
    static bool send(Output output, const fs::path& dir, const std::string& path, const fs::path& other)
    {
        std::string image = (dir / "board.img").string();
        try {
            if (output == IMAGE) {
                board::HeldImage held(path, board::HeldImage::Use::Replace);
                held.save(Board(9));
                return true;
            }
            board::RunOutputs outputs;
            outputs.program = (dir / "P.COM").string();
            if (output == TRACE || output == WAVEFORM) {
                (output == TRACE ? outputs.trace : outputs.vcd) = path;
                (output == TRACE ? outputs.vcd : outputs.trace) = other.string();
            }
            board::RunSession session(image, outputs);
            session.board().write(0x30000, 0x42);
            session.finish(0);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    fs::path base;
};

TEST_F(OutputFiles, EachOutputLandsOnARegularFileOfItsOwnOnly)
{
    int n = 0;
    for (const Kind& kind : KINDS) {
        for (int output = 0; output < OUTPUTS; ++output) {
            char want = kind.expect[output];
            if (want == '-')
                continue;
            std::string what = std::string(OUTPUT_NAMES[output]) + " on " + kind.name;
            fs::path dir = fresh(++n);
            const char* fixed[] = {"out", "out", "board.img.new", "board.img.lock", "board.img"};
            fs::path at = dir / fixed[output];
            fs::path other = dir / (output == TRACE ? "other.vcd" : "other.trace");
            if (output == IMAGE)
                fs::remove(at);
            std::string path = kind.place(dir, at, other);
            auto before = snapshot(dir);
            bool written = send((Output)output, dir, path, other);
            EXPECT_EQ(written, want == 'W') << what;
            if (!written) {
                // The lock is made before the new file; it is the image's own.
                auto after = snapshot(dir);
                if (output == NEW_FILE)
                    after.erase("board.img.lock");
                EXPECT_TRUE(after == before) << what << ": refused, yet the folder changed";
                continue;
            }
            // Written: the board went where it belongs, and nothing a link
            // pointed at was written through it but a trace's or a
            // waveform's own file.
            std::string image = output == IMAGE ? path : (dir / "board.img").string();
            Board saved = board::load_image(image);
            EXPECT_TRUE(saved.battery == (output == IMAGE ? Board(9).battery : [] {
                Board b(3);
                b.battery[0] = 0x42;
                return b.battery;
            }())) << what;
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "board.img.new"))) << what;
            EXPECT_TRUE(read_all(dir / "P.COM") == "\xb4\x4c\xcd\x21") << what << ": the program changed";
            if (output == NEW_FILE || output == LOCK) {
                for (const char* target : {"target", "fifo", "sub"}) {
                    if (before.count(target)) {
                        EXPECT_EQ(snapshot(dir)[target], before[target]) << what << ": " << target << " changed";
                    }
                }
            }
            if (output == TRACE) {
                EXPECT_EQ(read_all(path), "0 W 30000 42 1\n") << what;
            }
            if (output == WAVEFORM) {
                EXPECT_EQ(read_all(path).rfind("$", 0), 0u) << what;
            }
        }
    }
}

// open_output_stream on its own, below the checks a run makes before it
// (something may take the checked file's place between them): a name the
// run made up is never followed through a link, the file the link points
// at kept as it was; a given name is; a FIFO with no reader is refused at
// once, the link followed or not. (A wait on the FIFO is ended after 30 s
// by opening it for reading, so that a blocking open fails the test
// rather than hanging it.)
TEST_F(OutputFiles, OpenOutputStreamFollowsNoLinkItIsToldNotToAndNeverWaitsOnAFifo)
{
    struct Case {
        const char* name;
        bool link_to_target;  // else a FIFO at the name
        bool follow_link;
        const char* says;     // the refusal, or "" where it opens
    };
    const Case cases[] = {
        {"a link, not followed", true, false, "out: the waveform's save file is a symbolic link, which it never follows"},
        {"a link, followed", true, true, ""},
        {"a FIFO", false, true, "out: cannot write the waveform's save file there (a FIFO, not a regular file)"},
        {"a FIFO, no link followed", false, false,
         "out: cannot write the waveform's save file there (a FIFO, not a regular file)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = base / ("open-" + std::to_string(++n));
        fs::create_directories(dir);
        fs::path at = dir / "out";
        if (c.link_to_target) {
            make_file(dir / "target", "kept");
            link_to(at, "target");
        } else {
            fifo(at);
        }
        std::string said;
        auto opening = std::async(std::launch::async, [&] {
            try {
                fclose(board::open_output_stream(at.string(), "waveform's save file", c.follow_link));
            } catch (const board::OutputError& e) {
                said = e.what();
            }
        });
        if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits on the FIFO";
            int reader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
            opening.wait();
            close(reader);
        }
        if (c.says[0]) {
            EXPECT_EQ(said.rfind((dir / c.says).string(), 0), 0u) << said;
        } else {
            EXPECT_TRUE(said.empty()) << said;
        }
        if (c.link_to_target) {
            EXPECT_EQ(read_all(dir / "target"), c.follow_link ? "" : "kept") << "the link's target";
        }
    }
}

}  // namespace
