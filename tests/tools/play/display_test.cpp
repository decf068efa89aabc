// The live display: times, bars and meters, and a screen that redraws in place.
#include "tools/play/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kestrune {
namespace {

// 59.96 rounds to 60.0, which carries into the minutes as 1:00.0. Minutes do not wrap at the hour,
// so 3600 s prints 60:00.0. Negative times and NaN print as zero.
TEST(PlayDisplay, ClockRoundsToTenthsAndReadsBadTimesAsZero) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00.0"},  {59.96, "1:00.0"}, {125.04, "2:05.0"},
        {-3.0, "0:00.0"}, {NAN, "0:00.0"},   {3600.0, "60:00.0"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatClock(seconds), text) << seconds;
}

// progressBar clamps its fraction: 0.5 of 10 cells gives five '#', 2.0 fills the bar, and NaN
// leaves it empty. levelMeter fills at 1.0 and above, lights half the cells at -24 dB, and shows
// nothing for 1e-6, zero or NaN.
TEST(PlayDisplay, BarsAndMetersFillInProportion) {
    EXPECT_EQ(progressBar(0.5, 10), "#####-----");
    EXPECT_EQ(progressBar(2.0, 4), "####");
    EXPECT_EQ(progressBar(NAN, 4), "----");
    EXPECT_EQ(levelMeter(1.0f, 8), "||||||||");
    EXPECT_EQ(levelMeter(4.0f, 8), "||||||||");
    EXPECT_EQ(levelMeter(std::pow(10.0f, -24.0f / 20.0f), 8), "||||....");  // -24 dB
    EXPECT_EQ(levelMeter(1e-6f, 8), "........");
    EXPECT_EQ(levelMeter(0.0f, 8), "........");
    EXPECT_EQ(levelMeter(NAN, 8), "........");
}

TEST(PlayDisplay, ScreenStartsHomeClearsEveryLineAndObeysNoControlBytes) {
    PlayView v;
    // The title carries an escape sequence; formatScreen must turn its ESC byte into '?' so that
    // text from a file cannot clear the terminal.
    v.title = "Evil\x1b[2Jtitle";
    v.position = 30.0;
    v.length = 60.0;
    v.channels = {{0, 3, "", 2, 0.5f}, {15, 0, "", 0, 0.0f}};
    v.message = std::string(200, 'e');
    const int width = 60;
    const std::string screen = formatScreen(v, width, 40);
    // The screen starts with cursor home and ends with a clear to the end of the screen, so each
    // frame overdraws the last one in place.
    ASSERT_EQ(screen.rfind("\x1b[H", 0), 0u);
    EXPECT_EQ(screen.substr(screen.size() - 3), "\x1b[J");
    EXPECT_NE(screen.find("Evil?[2Jtitle"), std::string::npos);
    EXPECT_NE(screen.find("0:30.0 / 1:00.0"), std::string::npos);
    // Every line ends by clearing to its end, and none is wider than the terminal, so nothing
    // wraps or scrolls; the long message wraps over lines of its own.
    std::istringstream lines(screen.substr(3, screen.size() - 6) + "\n");
    std::string line;
    int count = 0, messageLines = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Lines may end in "\r\n"; the carriage return is dropped before the checks.
        if (line.back() == '\r') line.pop_back();
        ASSERT_GE(line.size(), 3u);
        EXPECT_EQ(line.substr(line.size() - 3), "\x1b[K") << count;
        EXPECT_LE(line.size() - 3, static_cast<size_t>(width)) << line;
        // The only ESC in a line must be its closing clear-to-end-of-line.
        EXPECT_EQ(line.find('\x1b'), line.size() - 3) << line;
        if (line[0] == 'e') ++messageLines;
    }
    // 200 characters in lines no wider than 60 need at least four lines, and the message takes
    // exactly four.
    EXPECT_EQ(messageLines, 4);
    EXPECT_EQ(count, 13);
    // Channel 0 shows as 1 and channel 15 as 16.
    EXPECT_NE(screen.find("   1  3                       2  "), std::string::npos) << screen;
    EXPECT_NE(screen.find("  16  0                       0  "), std::string::npos);
}

TEST(PlayDisplay, ALowTerminalGetsNoLineBreakOnItsBottomRow) {
    PlayView v;
    v.channels.resize(16);
    // Twelve rows are too few for all 16 channels.
    const std::string screen = formatScreen(v, 80, 12);
    // Twelve rows give eleven line breaks: the bottom row ends with the clear codes instead of a
    // newline, so the terminal does not scroll.
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 11);
    EXPECT_EQ(screen.substr(screen.size() - 6), "\x1b[K\x1b[J");
}

TEST(PlayDisplay, ALowTerminalKeepsTheKeyHelpAndNamesKitsAndListItems) {
    PlayView v;
    v.title = "song.mid";
    v.items = 3;
    v.item = 1;
    for (int c = 0; c < 16; ++c) v.channels.push_back({c, c, "", 1, 0.1f});
    v.channels[9].drums = "snare";
    v.channels[1].drums = "percussion";
    for (const int rows : {12, 16, 40}) {
        const std::string screen = formatScreen(v, 80, rows);
        // The screen uses at most 23 rows: 12 rows give 11 breaks, and 40 rows give 22.
        EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), std::min(rows, 23) - 1);
        EXPECT_NE(screen.find("n/p next/previous  q quit"), std::string::npos) << rows;
        // An item index of 1 among 3 reads as "2 of 3".
        EXPECT_NE(screen.find("song.mid  (2 of 3)"), std::string::npos) << rows;
        EXPECT_NE(screen.find("   2  drums: percussion       1  "), std::string::npos) << screen;
        // Seven rows go to other lines, and the rest hold channels. For example, 12 rows show 5
        // channels and an "all (11 more)" line, while 40 rows show all 16 and no such line.
        const size_t shown = std::min<size_t>(16, static_cast<size_t>(rows - 7));
        const std::string more = "all (" + std::to_string(16 - shown) + " more)";
        EXPECT_EQ(screen.find(more) != std::string::npos, shown < 16) << screen;
        // Channel index 9 appears only once ten channel rows fit.
        EXPECT_EQ(screen.find("  10  drums: snare") != std::string::npos, shown >= 10) << screen;
        // Channels are numbered as MIDI numbers them, 1 to 16.
        EXPECT_EQ(screen.find("\n   1  0 ") != std::string::npos, true) << screen;
    }
}

}  // namespace
}  // namespace kestrune
