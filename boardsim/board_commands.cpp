// The commands that keep the board image: new, show and power-cycle.
#include "commands.h"

#include <stdio.h>

#include "board_text.h"
#include "fault_text.h"
#include "image.h"
#include "part_profile.h"

namespace boardsim::commands {

using board::Board;

namespace {

// Without a part name the timer's profile and corner stay as the Board constructor left them, and
// part.times is not looked at. The same seed and part arguments give the same random_state, since
// it is computed from the seed alone.
Board new_board(uint64_t seed, const PartArgs& part)
{
    Board b(seed);
    if (!part.name.empty()) {
        b.flash.timer.profile = board::find_part_profile(part.name);
        board::corner_from_name(part.times, &b.flash.timer.corner);
        // The part's spread has its own sequence, seeded from the board's.
        b.flash.timer.random_state = board::SplitMix64(seed ^ 0x7061727474696d65ull).next();
    }
    return b;
}

}  // namespace

// The reference points into held, so it is good only while the caller keeps that HeldImage alive.
Board& need_board(board::HeldImage& held)
{
    if (!held.board)
        throw board::ImageError(held.path + ": no board image here (make one with: boardsim new)");
    return *held.board;
}

// Loads the image, runs change on the board in place, then saves it. If change throws, save() is
// not reached and the edit is dropped with held.
void change_board(const Options& options, const std::function<void(Board&)>& change)
{
    board::HeldImage held(options.image);
    Board& b = need_board(held);
    change(b);
    held.save();
}

void cmd_new(const Options& options, uint64_t seed, bool force, const PartArgs& part)
{
    if (!force && board::image_exists(options.image)) {
        board::HeldImage held(options.image, board::HeldImage::Use::Read);
        throw board::ImageError(options.image +
                                ": a board image is already here (--force replaces it)");
    }
    // --force: a board image there (a damaged one too), an empty file or a
    // dangling link goes; any other file, a FIFO, a device or a folder is
    // refused.
    board::HeldImage held(options.image, board::HeldImage::Use::Replace);
    // Saves a freshly built board rather than held.board, so nothing of a replaced image carries
    // over.
    held.save(new_board(seed, part));
    if (part.name.empty())
        printf("%s: new board (seed %llu)\n", options.image.c_str(), (unsigned long long)seed);
    else
        printf("%s: new board (seed %llu), part %s, times %s\n", options.image.c_str(),
               (unsigned long long)seed, part.name.c_str(), part.times.c_str());
}

void cmd_show(const Options& options)
{
    board::HeldImage held(options.image, board::HeldImage::Use::Read);
    printf("board image %s\n%s", options.image.c_str(), describe_board(need_board(held)).c_str());
}

// The ranges are all parsed before change_board opens the image, so a bad --lose ends the command
// with the image untouched.
void cmd_power_cycle(const Options& options, const std::string& battery,
                     const std::vector<std::string>& lose, uint64_t seed)
{
    std::vector<Board::Range> lost;
    if (battery == "dead")
        lost.push_back({board::BATTERY_WINDOW.first, board::BATTERY_WINDOW.last()});
    for (const auto& text : lose) {
        size_t dash = text.find('-');
        std::string first = text.substr(0, dash);
        // With no dash the one address serves as both ends, which loses a single byte; both ends
        // are inclusive.
        std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
        Board::Range r{board::parse_address(first, board::BATTERY_WINDOW, "--lose"),
                       board::parse_address(last, board::BATTERY_WINDOW, "--lose")};
        // Equal ends pass.
        if (r.last < r.first)
            throw UsageError("--lose: " + text + " ends before it starts");
        lost.push_back(r);
    }
    size_t bytes = 0;
    // The count leaves the lambda by reference, and the message below is reached only once the
    // save has returned.
    change_board(options, [&](Board& b) { bytes = b.power_cycle(lost, seed); });
    printf("%s: power cycled; battery %s, %zu battery byte%s lost\n", options.image.c_str(),
           battery.c_str(), bytes, bytes == 1 ? "" : "s");
}

}  // namespace boardsim::commands
