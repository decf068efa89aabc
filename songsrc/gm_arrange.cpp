// General MIDI arrangement on song channels: drum groups onto channels of their own, and the
// speech channel's notes onto a free channel when the song has nothing to say.
#include "songsrc/gm_arrange.h"

namespace kestrune {

namespace {

// Indexed by a DrumGroup's value, so the order must match the enum's; findDrumGroup hands back
// that index as an int and drumGroupName reads it straight back.
constexpr const char* GROUP_NAMES[DRUM_GROUPS] = {
    "kick", "snare", "hats", "toms", "cymbals", "percussion", "hand drums", "shakers", "bells"};

// Where a group goes when it finds no channel of its own, nearest sound first.
constexpr DrumGroup FALLBACK[DRUM_GROUPS][2] = {
    {DrumGroup::Kick, DrumGroup::Kick},           // kick keeps the drum channel itself
    {DrumGroup::Kick, DrumGroup::Kick},           // snare
    {DrumGroup::Cymbals, DrumGroup::Snare},       // hats
    {DrumGroup::Kick, DrumGroup::Snare},          // toms
    {DrumGroup::Hats, DrumGroup::Snare},          // cymbals
    {DrumGroup::Snare, DrumGroup::Kick},          // percussion
    {DrumGroup::Toms, DrumGroup::Percussion},     // hand drums
    {DrumGroup::Hats, DrumGroup::Percussion},     // shakers
    {DrumGroup::Percussion, DrumGroup::Cymbals},  // bells
};

// Channels already playing something; the speech channel is never taken for other notes.
std::array<bool, CHANNEL_COUNT> busyChannels(const ChannelEvents (&channels)[CHANNEL_COUNT]) {
    // A channel counts as busy only when it has notes, so a channel holding nothing but
    // controllers can still be handed out.
    std::array<bool, CHANNEL_COUNT> busy{};
    for (int c = 0; c < CHANNEL_COUNT; ++c) busy[c] = !channels[c].notes.empty();
    // Marked busy even when empty, so takeFree never gives the speech channel to drums or moved
    // speech notes.
    busy[SPEECH_SONG_CHANNEL] = true;
    return busy;
}

// Hands out the lowest-numbered free channel and marks it taken, so repeated calls give distinct
// channels; -1 once all are busy.
int takeFree(std::array<bool, CHANNEL_COUNT>& busy) {
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (!busy[c]) {
            busy[c] = true;
            return c;
        }
    }
    return -1;
}

}  // namespace

// Keys not listed here fall to Percussion through the default, e.g. 58, 71 or anything outside the
// kit's range.
DrumGroup drumGroupOf(uint8_t note) {
    switch (note) {
        case 35:
        case 36:
            return DrumGroup::Kick;
        case 37:
        case 38:
        case 39:
        case 40:
            return DrumGroup::Snare;
        case 42:
        case 44:
        case 46:
            return DrumGroup::Hats;
        case 41:
        case 43:
        case 45:
        case 47:
        case 48:
        case 50:
            return DrumGroup::Toms;
        case 49:
        case 51:
        case 52:
        case 53:
        case 55:
        case 57:
        case 59:
            return DrumGroup::Cymbals;
        case 60:  // bongos
        case 61:
        case 62:  // congas
        case 63:
        case 64:
        case 65:  // timbales
        case 66:
            return DrumGroup::HandDrums;
        case 54:  // tambourine
        case 69:  // cabasa
        case 70:  // maracas
        case 73:  // guiros
        case 74:
            return DrumGroup::Shakers;
        case 56:  // cowbell
        case 67:  // agogos
        case 68:
        case 75:  // claves
        case 76:  // wood blocks
        case 77:
        case 80:  // triangles
        case 81:
            return DrumGroup::Bells;
        default:
            return DrumGroup::Percussion;
    }
}

// choice indexes FALLBACK's two columns, so callers pass 0 or 1.
DrumGroup relatedDrumGroup(DrumGroup group, int choice) {
    return FALLBACK[static_cast<int>(group)][choice];
}

const char* drumGroupName(DrumGroup group) {
    return GROUP_NAMES[static_cast<int>(group)];
}

// An exact, case-sensitive match against GROUP_NAMES, so "Kick" or "hand-drums" give -1.
int findDrumGroup(std::string_view name) {
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        if (name == GROUP_NAMES[g]) return g;
    }
    return -1;
}

DrumChannels splitDrums(ChannelEvents (&channels)[CHANNEL_COUNT], int drumChannel,
                        const std::string& source, std::vector<std::string>& warnings) {
    DrumChannels where;
    where.fill(-1);
    // The drum channel is emptied before anything else, so when it has no notes it ends up empty,
    // controllers included, and every group maps to -1.
    ChannelEvents drums = std::move(channels[drumChannel]);
    channels[drumChannel] = ChannelEvents{};
    if (drums.notes.empty()) return where;

    // Notes keep their order within each group; group by group they are appended to channels
    // below.
    std::array<std::vector<NoteEvent>, DRUM_GROUPS> notes;
    for (const NoteEvent& n : drums.notes)
        notes[static_cast<int>(drumGroupOf(n.note))].push_back(n);

    // The drum channel takes the first group with notes; the others look for free channels.
    std::array<bool, CHANNEL_COUNT> busy = busyChannels(channels);
    // The emptied drum channel would otherwise look free to takeFree and could be given to a
    // second group.
    busy[drumChannel] = true;
    bool drumChannelTaken = false;
    std::string shared;
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        if (notes[g].empty()) continue;
        // Groups are visited in enum order, so the first group with notes gets the drum channel: a
        // kit of only snare and hats puts snare there and hats on the lowest free channel.
        int c = drumChannelTaken ? takeFree(busy) : drumChannel;
        drumChannelTaken = true;
        if (c < 0) {
            // Fallbacks only find channels of groups assigned already: hats falls back first to
            // cymbals, which come later and are still -1, so hats lands on snare's channel, or the
            // drum channel when snare has no notes.
            for (int k = 0; k < 2 && c < 0; ++k)
                c = where[static_cast<int>(relatedDrumGroup(DrumGroup(g), k))];
            if (c < 0) c = drumChannel;
            // Collects the sharing groups' names for the single warning after the loop.
            shared += std::string(shared.empty() ? "" : ", ") + GROUP_NAMES[g];
        }
        where[g] = c;
    }
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        if (where[g] < 0) continue;
        ChannelEvents& ch = channels[where[g]];
        ch.notes.insert(ch.notes.end(), notes[g].begin(), notes[g].end());
        bool first = true;
        // Controllers are copied only by the lowest group on a channel, so a channel shared by
        // groups gets them once.
        for (int h = 0; h < g; ++h) first = first && where[h] != where[g];
        if (first) {
            for (int k = 0; k < 7; ++k) ch.controllers[k] = drums.controllers[k];
        }
    }
    // One warning covers every group that had to share.
    if (!shared.empty()) {
        warnings.push_back(source + ": no free channel for the drum groups " + shared +
                           ": they play on the kit of a related group");
    }
    return where;
}

int moveSpeechChannel(ChannelEvents (&channels)[CHANNEL_COUNT], const std::string& source,
                      std::vector<std::string>& warnings) {
    ChannelEvents& speech = channels[SPEECH_SONG_CHANNEL];
    // Nothing to move: the channel stays as it is and no warning is given.
    if (speech.notes.empty()) return -1;
    std::array<bool, CHANNEL_COUNT> busy = busyChannels(channels);
    // busyChannels marks the speech channel itself busy, so the notes cannot be 'moved' onto their
    // own channel.
    const int c = takeFree(busy);
    if (c < 0) {
        warnings.push_back(source +
                           ": MIDI channel 16 plays the speech voice, which has no texts here, "
                           "and no channel is free to take its notes: they stay silent");
        // The notes stay on the speech channel; the caller gets -1 as when there was nothing to
        // move.
        return -1;
    }
    channels[c] = std::move(speech);
    // The speech channel is reset so its notes exist only on the new channel.
    speech = ChannelEvents{};
    warnings.push_back(source +
                       ": MIDI channel 16 plays the speech voice, which has no texts "
                       "here: its notes play on channel " +
                       std::to_string(c + 1) + " instead");
    return c;
}

}  // namespace kestrune
