// What `play` shows: a screen redrawn in place on a terminal, or a status line elsewhere.
#include "tools/play/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kestrune {

namespace {

constexpr float METER_FLOOR_DB = -48.0f;
constexpr int MIN_BAR = 10;
constexpr size_t MESSAGE_LINES = 4;

std::string cells(int filled, int width, char on, char off) {
    filled = std::clamp(filled, 0, width);
    return std::string(static_cast<size_t>(filled), on) +
           std::string(static_cast<size_t>(width - filled), off);
}

// Cuts at width columns. Titles and messages come from files, so their control bytes are
// shown, never obeyed.
std::string shownLine(const std::string& line, int width) {
    std::string shown = line.substr(0, static_cast<size_t>(std::max(width, 1)));
    for (char& ch : shown) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    }
    return shown;
}

std::string decibels(float level) {
    if (!(level > 0.0f)) return "  -inf";
    char text[16];
    std::snprintf(text, sizeof text, "%+6.1f", 20.0 * std::log10(static_cast<double>(level)));
    return text;
}

}  // namespace

std::string formatClock(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    const long tenths = std::lround(std::min(seconds, 1e7) * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string progressBar(double part, int width) {
    if (!(part > 0.0)) part = 0.0;
    return cells(static_cast<int>(std::min(part, 1.0) * width), width, '#', '-');
}

std::string levelMeter(float level, int width) {
    if (!(level > 0.0f)) return cells(0, width, '|', '.');
    const float db = 20.0f * std::log10(std::min(level, 1.0f));
    const float part = 1.0f - db / METER_FLOOR_DB;
    return cells(static_cast<int>(std::lround(part * static_cast<float>(width))), width, '|', '.');
}

std::string formatScreen(const PlayView& v, int width, int height) {
    std::vector<std::string> lines;
    lines.push_back(v.items > 1 ? v.title + "  (" + std::to_string(v.item + 1) + " of " +
                                      std::to_string(v.items) + ")"
                                : v.title);
    const std::string state = v.paused ? "paused " : "playing";
    const std::string times = formatClock(v.position) + " / " + formatClock(v.length);
    const int barWidth = std::max(MIN_BAR, width - static_cast<int>(times.size()) - 14);
    lines.push_back(state + "  " + times + "  [" +
                    progressBar(v.length > 0.0 ? v.position / v.length : 0.0, barWidth) + "]");
    lines.push_back("");
    lines.push_back("  ch  program            voices  level");
    std::string help = "space pause  left/right 5 s  home restart  ";
    if (v.items > 1) help += "n/p next/previous  ";
    help += "q quit";
    if (v.looping) help += "  (looping)";
    if (v.watching) help += "  (watching)";
    std::vector<std::string> messages;
    // Errors can be long; they wrap over a few lines rather than lose their end.
    const size_t lineWidth = static_cast<size_t>(std::max(width, MIN_BAR));
    for (size_t at = 0, n = 0; n < MESSAGE_LINES && at < v.message.size(); at += lineWidth, ++n)
        messages.push_back(v.message.substr(at, lineWidth));
    // The key help and the news stay on a low terminal; channels beyond its rows are left out.
    const int fixed = static_cast<int>(lines.size() + 3 + messages.size());
    const int room = std::max(0, std::max(height, 1) - fixed);
    const size_t shown = std::min(v.channels.size(), static_cast<size_t>(room));
    for (size_t i = 0; i < shown; ++i) {
        const ChannelView& c = v.channels[i];
        const std::string program =
            c.drums.empty() ? std::to_string(c.program) : "drums: " + c.drums;
        char head[64];
        std::snprintf(head, sizeof head, "  %2d  %-17s  %6d  ", c.channel + 1, program.c_str(),
                      c.voices);
        lines.push_back(head + levelMeter(c.level, 24) + decibels(c.level));
    }
    const std::string all = shown < v.channels.size()
                                ? "all (" + std::to_string(v.channels.size() - shown) + " more)"
                                : "all";
    char total[64];
    std::snprintf(total, sizeof total, "  %-23s%6d  ", all.c_str(), v.totalVoices);
    lines.push_back(total + levelMeter(v.masterLevel, 24) + decibels(v.masterLevel));
    lines.push_back("");
    lines.push_back(help);
    lines.insert(lines.end(), messages.begin(), messages.end());

    // A line break on the bottom row would scroll, so the last line shown has none.
    lines.resize(std::min(lines.size(), static_cast<size_t>(std::max(height, 1))));
    std::string out = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
        out += shownLine(lines[i], width);
        out += i + 1 < lines.size() ? "\x1b[K\r\n" : "\x1b[K";
    }
    out += "\x1b[J";  // a shorter screen than the last one leaves nothing below
    return out;
}

std::string formatStatusLine(const PlayView& v) {
    return formatClock(v.position) + " / " + formatClock(v.length) + (v.paused ? " paused" : "") +
           "  voices " + std::to_string(v.totalVoices) + "  level " + decibels(v.masterLevel) +
           " dB";
}

}  // namespace kestrune
