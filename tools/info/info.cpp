// `kestrune-song info`: a song image's description as text or as JSON.
#include "tools/info/info.h"

#include <cstdio>
#include <sstream>

#include "song/song_image.h"
#include "songsrc/param_table.h"
#include "synth/core/patch.h"

namespace kestrune {

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            // c is below 0x20 here, so it is never negative and the six characters plus terminator
            // fit in buf.
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Formats v with exactly digits decimals, e.g. fixed(2.5, 3) gives "2.500"; the song length uses 3
// in the text report and 6 in JSON.
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

// Builds the readable report in this order: sizes and length, the tempo map, one line per channel
// that has notes, each patch with its modulation entries, the global parameters, the speech texts
// and last any problems.
std::string formatInfoText(const SongInfo& s) {
    std::ostringstream o;
    o << "image: " << s.imageBytes << " bytes\n";
    o << "ticks per quarter: " << s.ticksPerQuarter << "\n";
    // The length counts to the last event; the first-event note appears only when it is not tick
    // 0, the header note only when the header's length differs from lastEventTick.
    o << "length: " << s.lastEventTick << " ticks, " << fixed(s.lengthSeconds, 3) << " s";
    if (s.firstEventTick != 0) o << " from the first event at tick " << s.firstEventTick;
    if (s.lastEventTick != s.songLengthTicks)
        o << " (the header says " << s.songLengthTicks << " ticks)";
    o << "\n";
    o << "tempo entries: " << s.timing.size() << "\n";
    for (const TempoEvent& t : s.timing) {
        // Beats per minute are 60e6 over microseconds per quarter: 500000 gives 120.00.
        o << "  tick " << t.tick << ": " << t.microsPerQuarter << " us per quarter ("
          << fixed(60e6 / t.microsPerQuarter, 2) << " bpm), signature " << int(t.numerator) << ", "
          << int(t.denominator) << ", " << int(t.third) << "\n";
    }
    o << "channels:\n";
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        // Channels without notes are skipped, and the channels listed are numbered from 1.
        if (!s.hasNotes[c]) continue;
        const ChannelInfo& ch = s.channels[c];
        o << "  " << c + 1 << ": " << ch.noteOns << " note-ons, " << ch.noteOffs << " note-offs, "
          << ch.programChanges.size() << " program changes, " << ch.pitchBends << " pitch bends";
        // Only controllers that occur at least once are listed, numbered 1 to 7.
        for (int j = 0; j < 7; ++j) {
            if (ch.controllers[j] > 0) o << ", " << ch.controllers[j] << " x controller " << j + 1;
        }
        o << "; first note at tick " << ch.firstNoteTick << "; programs";
        // No program change leaves the channel on program 0.
        if (ch.programChanges.empty()) o << " 0 (no change)";
        for (const ValueEvent& p : ch.programChanges) o << " " << int(p.value) << "@" << p.tick;
        o << "\n";
    }
    o << "patches:\n";
    for (const PatchInfo& p : s.patches) {
        o << "  program " << p.program << ": ";
        // A patch with a problem shows only the problem, not its polyphony or entries.
        if (!p.problem.empty()) {
            o << p.problem << "\n";
            continue;
        }
        o << "polyphony " << p.polyphony << ", " << p.mods.size() << " modulation entries\n";
        for (const ModInfo& m : p.mods) {
            // An index at or past Patch::PARAM_BYTES names no parameter, so it is shown as
            // "nothing" with its number.
            const std::string dest = m.destination < Patch::PARAM_BYTES
                                         ? patchParams()[m.destination].name
                                         : "nothing (" + std::to_string(m.destination) + ")";
            o << "    " << modSourceName(m.source) << " -> " << dest << " amount " << int(m.amount)
              << "\n";
        }
    }
    o << "global parameters (" << s.globalParamsSize << " bytes):\n";
    // paramValueText shows each raw global in its parameter's own terms, where the JSON gives the
    // raw number.
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i) {
        o << "  " << globalParams()[i].name << " = "
          << paramValueText(globalParams()[i], s.globals[i]) << "\n";
    }
    o << "speech texts: " << s.speechTexts.size() << "\n";
    for (size_t k = 0; k < s.speechTexts.size(); ++k)
        o << "  " << k << ": \"" << s.speechTexts[k] << "\"\n";
    for (const std::string& p : s.problems) o << "problem: " << p << "\n";
    return o.str();
}

// Writes the JSON by hand with the same facts as the text report plus firstEventTick, lastTick and
// the map sizes; every string goes through jsonString, and each separator depends on the position
// so no trailing comma appears.
std::string formatInfoJson(const SongInfo& s) {
    std::ostringstream o;
    o << "{\n  \"imageBytes\": " << s.imageBytes
      << ",\n  \"ticksPerQuarter\": " << s.ticksPerQuarter
      << ",\n  \"songLengthTicks\": " << s.songLengthTicks
      << ",\n  \"firstEventTick\": " << s.firstEventTick
      << ",\n  \"lastEventTick\": " << s.lastEventTick
      << ",\n  \"lengthSeconds\": " << fixed(s.lengthSeconds, 6) << ",\n  \"tempo\": [";
    for (size_t i = 0; i < s.timing.size(); ++i) {
        const TempoEvent& t = s.timing[i];
        o << (i ? ", " : "") << "{\"tick\": " << t.tick
          << ", \"microsPerQuarter\": " << t.microsPerQuarter << ", \"signature\": ["
          << int(t.numerator) << ", " << int(t.denominator) << ", " << int(t.third) << "]}";
    }
    o << "],\n  \"channels\": [";
    // Skipped channels mean the index cannot place the commas, so firstChannel does.
    bool firstChannel = true;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (!s.hasNotes[c]) continue;
        const ChannelInfo& ch = s.channels[c];
        o << (firstChannel ? "" : ",") << "\n    {\"channel\": " << c + 1
          << ", \"noteOns\": " << ch.noteOns << ", \"noteOffs\": " << ch.noteOffs
          << ", \"pitchBends\": " << ch.pitchBends << ", \"controllers\": [";
        for (int j = 0; j < 7; ++j) o << (j ? ", " : "") << ch.controllers[j];
        o << "], \"firstNoteTick\": " << ch.firstNoteTick << ", \"lastTick\": " << ch.lastTick
          << ", \"programChanges\": [";
        for (size_t i = 0; i < ch.programChanges.size(); ++i) {
            o << (i ? ", " : "") << "{\"tick\": " << ch.programChanges[i].tick
              << ", \"program\": " << int(ch.programChanges[i].value) << "}";
        }
        o << "]}";
        firstChannel = false;
    }
    o << "\n  ],\n  \"patches\": [";
    for (size_t i = 0; i < s.patches.size(); ++i) {
        const PatchInfo& p = s.patches[i];
        o << (i ? "," : "") << "\n    {\"program\": " << p.program;
        if (!p.problem.empty()) {
            // A patch with a problem closes its object straight after the problem.
            o << ", \"problem\": " << jsonString(p.problem) << "}";
            continue;
        }
        o << ", \"polyphony\": " << p.polyphony << ", \"modCount\": " << p.mods.size()
          << ", \"mods\": [";
        for (size_t k = 0; k < p.mods.size(); ++k) {
            // Named as a source names them; a destination beyond the parameters changes nothing.
            const ModInfo& m = p.mods[k];
            // Where the text report prints "nothing", the destination is null here.
            o << (k ? ", " : "") << "{\"source\": " << jsonString(modSourceName(m.source))
              << ", \"amount\": " << int(m.amount) << ", \"destination\": "
              << (m.destination < Patch::PARAM_BYTES ? jsonString(patchParams()[m.destination].name)
                                                     : std::string("null"))
              << "}";
        }
        o << "]}";
    }
    o << "\n  ],\n  \"globals\": {";
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i) {
        // Globals appear as raw numbers keyed by parameter name.
        o << (i ? ", " : "") << jsonString(globalParams()[i].name) << ": " << int(s.globals[i]);
    }
    o << "},\n  \"globalParamsSize\": " << s.globalParamsSize
      << ",\n  \"patchMapSize\": " << s.patchMapSize << ",\n  \"speechTexts\": [";
    for (size_t k = 0; k < s.speechTexts.size(); ++k)
        o << (k ? ", " : "") << jsonString(s.speechTexts[k]);
    o << "],\n  \"problems\": [";
    for (size_t k = 0; k < s.problems.size(); ++k)
        o << (k ? ", " : "") << jsonString(s.problems[k]);
    o << "]\n}\n";
    return o.str();
}

}  // namespace kestrune
