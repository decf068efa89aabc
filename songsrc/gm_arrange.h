// General MIDI arrangement on song channels: drum groups onto channels of their own, and the
// speech channel's notes onto a free channel when the song has nothing to say.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "songsrc/song_builder.h"

namespace kestrune {

inline constexpr int GM_DRUM_CHANNEL = 9;  // MIDI channel 10, counted from 0
inline constexpr int SPEECH_SONG_CHANNEL = 15;

enum class DrumGroup { Kick, Snare, Hats, Toms, Cymbals, Percussion, HandDrums, Shakers, Bells };
inline constexpr int DRUM_GROUPS = 9;
// For messages: the groups' names as a manifest gives them.
inline constexpr const char* DRUM_GROUP_LIST =
    "kick, snare, hats, toms, cymbals, percussion, hand drums, shakers, bells";

DrumGroup drumGroupOf(uint8_t note);
const char* drumGroupName(DrumGroup group);
// The group named name ("kick", "snare", ...), or -1.
int findDrumGroup(std::string_view name);

// The group whose channel a group shares when it finds none of its own: choice 0, then 1 if the
// first has no channel either (then the drum channel itself).
DrumGroup relatedDrumGroup(DrumGroup group, int choice);

// Song channel of each drum group after splitDrums, -1 for a group without notes.
using DrumChannels = std::array<int, DRUM_GROUPS>;

// Splits the notes of channels[drumChannel] by drum group onto channels without notes (the drum
// channel itself keeps the first group). Controllers go along to every group's channel; program
// changes and pitch bends are dropped. Groups that find no free channel share the channel of a
// related group, with a warning naming source.
DrumChannels splitDrums(ChannelEvents (&channels)[CHANNEL_COUNT], int drumChannel,
                        const std::string& source, std::vector<std::string>& warnings);

// Moves the notes of the speech channel onto a channel without notes; returns the channel, or
// -1 (with a warning) when every channel has notes.
int moveSpeechChannel(ChannelEvents (&channels)[CHANNEL_COUNT], const std::string& source,
                      std::vector<std::string>& warnings);

}  // namespace kestrune
