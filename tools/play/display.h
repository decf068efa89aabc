// What `play` shows: a screen redrawn in place on a terminal, or a status line elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

struct ChannelView {
    int channel = 0;  // 0 to 15
    int program = 0;
    std::string drums;  // the drum group of a kit program, empty for others
    int voices = 0;
    float level = 0.0f;  // the louder side's meter, 1.0 at full scale
};

struct PlayView {
    std::string title;
    double position = 0.0;  // seconds
    double length = 0.0;    // seconds
    bool paused = false;
    bool looping = false;
    bool watching = false;
    int item = 0;   // of a playlist, from 0
    int items = 1;
    int totalVoices = 0;
    float masterLevel = 0.0f;
    std::vector<ChannelView> channels;  // the channels that have notes
    std::string message;                // the latest news, such as a refused edit
};

// "m:ss.s"; negative times read as 0.
std::string formatClock(double seconds);
// A bar of width cells: filled for part (0 to 1) of it.
std::string progressBar(double part, int width);
// A meter of width cells over -48 to 0 dBFS.
std::string levelMeter(float level, int width);

// The whole screen for a terminal of width x height: every line is cut to the width and cleared
// to its end, and drawing starts at the top left and stops at the bottom row, so redrawing in
// place leaves nothing stale and never scrolls.
std::string formatScreen(const PlayView& view, int width, int height);
// One line for a log, without control sequences.
std::string formatStatusLine(const PlayView& view);

}  // namespace kestrune
