// What each patch and global parameter does, with its unit where it has one, for `params`.
#include "tools/param_help.h"

#include <array>
#include <span>

#include "songsrc/param_table.h"
#include "tools/param_times.h"

namespace kestrune {

namespace {

// Each block below is indexed by a setting's offset inside its unit, so entry k describes byte
// base + k once put copies it in. The bound is the setting count: a surplus string fails to
// compile, and a missing one stays null until allWritten rejects it.
constexpr const char* OSCILLATOR[OscSetting::COUNT] = {
    "waveform: TriSaw a triangle whose peak lies at color (0 a saw falling, 128 rising), Pulse a "
    "pulse of width color (nearly silent at color 0), Sine, Noise coloured by color, Fm a sine "
    "phase-modulated by what the oscillators before made (replacing it), AuxA/AuxB the mix of "
    "an aux bus (replacing it)",
    "1 multiplies what the oscillators before made instead of adding to it (ring modulation)",
    "pitch offset in semitones: value - 64",
    "pitch offset in 1/128 semitone (0.78 cent): value - 64",
    "shape: value/128 is the triangle's peak, the pulse's width or the noise's colour",
    "level: value/128",
};
// Shared by both filters of a voice; the same texts land at the FILTER1 and FILTER2 offsets.
constexpr const char* FILTER[FilterSetting::COUNT] = {
    "response: Bypass, LowPass, BandPass, HighPass, Notch, Peak, LadderLowPass, LadderHighPass",
    "cutoff, exponential: every 12.8 more doubles it",
    "resonance, 0 to 128",
};
// Used for both the voice distortion and the channel strip's distortion, so each text is written
// per mode rather than for one unit.
constexpr const char* DISTORTION[DistortionSetting::COUNT] = {
    "Off, Overdrive, Clip, Bitcrusher, Decimator, or a filter (LowPass ... LadderHighPass)",
    "drive: 2^((value - 32)/16), 0.25 at 0, 1 at 32, 4 at 64",
    ("Overdrive/Clip: output volume; Bitcrusher: step coarseness; Decimator: sample-and-hold "
     "rate, 44100 x 2^(10 (value/128 - 1)) Hz at 44.1 kHz (1378 Hz at 64, and 128 holds one "
     "value for good); filters: cutoff"),
    "Overdrive/Clip: bias, 64 none; Bitcrusher: bit-flip mask; filters: resonance",
};
// Copied for both envelopes; the decay and release texts match the 60 dB times that patchTimesText
// appends for those bytes.
constexpr const char* ENVELOPE[EnvelopeSetting::COUNT] = {
    "attack time from silence to full: every 10.7 more doubles it",
    ("decay time towards sustain; larger is longer (per frame the level is multiplied by 1 - "
     "2^(-11 value/128)); how long it takes depends on the sustain level, so the time shown is "
     "that of a fall by 60 dB"),
    "sustain level, 0 to 128",
    ("sustain slope: 64 holds the level, above rises and below falls while the key is held, "
     "by (value - 64) x 0.0117 dB a frame of 2.9 ms"),
    ("release time after the key is let go; larger is longer (multiplied like decay); the time "
     "shown is that of a fall by 60 dB"),
    "output scale: value/128",
};
// Copied for both LFOs; the rate line's doubling every 12.8 follows from the 2^(10 (value/128 -
// 1)) curve, which spans 10 octaves over 0 to 128.
constexpr const char* LFO[LfoSetting::COUNT] = {
    "Saw, Triangle, Square, Sine, SampleHold (random steps)",
    "1 restarts the LFO at startPhase with every note",
    "1 runs one cycle and stops",
    "speed, exponential: every 12.8 more doubles it, over 10 octaves",
    "where a synced cycle starts: value/128 of a cycle",
    "Positive 0..amount, Negative amount..0, Bipolar around 0",
    "output range in parameter units (0 to 128); route it with mod entries",
};
// Serves both the channel strip's modulated delay and the song-wide delay in globalMeanings, which
// is why the delay lines give both step sizes, 8 and 248 samples.
constexpr const char* MOD_DELAY[ModDelaySetting::COUNT] = {
    "level of the delayed signal, 64 none (bipolar)",
    "feedback of each side into itself, 64 none (bipolar)",
    "left delay: value steps of 8 samples in a channel, of 248 song-wide; 0 the whole ring",
    "right delay: value steps of 8 samples in a channel, of 248 song-wide; 0 the whole ring",
    "rate of the delay's triangle LFO, exponential: every 12.8 more doubles it",
    "how far the LFO sweeps the delays: value/128 x 1023 samples (23.2 ms at 128, 44.1 kHz)",
    "LFO phase of the right side against the left, 64 the same (bipolar)",
};
// Shared by the channel strip and the song compressor; the attack and release lines give the
// per-sample share that compressorAttackSeconds and compressorReleaseSeconds turn into time
// constants.
constexpr const char* COMPRESSOR[CompressorSetting::COUNT] = {
    "Off, Peak or Rms level detection",
    "0 one detector on the mid signal, 1 one per side",
    "1 makes up the gain the compression takes",
    "lookahead in milliseconds (up to 5699 samples)",
    "threshold level",
    "amount of gain reduction above the threshold, 0 none",
    "attack: while the gain falls it closes 2^(-12 value/128) of its distance a sample",
    "release: while the gain rises it closes 2^(-16 value/128) of its distance a sample",
    "output gain, 64 unity",
};
// Global only; the decay line's square law is the reciprocal of the exponent that
// reverbFallSeconds applies to each comb's base gain.
constexpr const char* REVERB[ReverbSetting::COUNT] = {
    "decay time, growing with ((value + 1)/64)^2",
    ("brightness inside the reverb, the comb loops' one-pole low-pass coefficient value/128: 0 "
     "dull (silent), 128 open"),
    "low-cut of the reverb's output, one-pole coefficient (value/128)^4: 0 none, 128 silent",
    "level of the sends into the reverb",
};

// Copies all M strings of a block into to, starting at position at. In constant evaluation a write
// past N is an error, so a block that overruns the layout fails the build.
template <size_t N, size_t M>
constexpr void put(std::array<const char*, N>& to, size_t at, const char* const (&from)[M]) {
    for (size_t i = 0; i < M; ++i) to[at + i] = from[i];
}

// Builds the per-byte text for a patch at compile time: voice settings at their VoiceParam
// offsets, then the channel strip from CHANNEL_FIRST. Because m{} starts every slot as nullptr,
// any byte left unwritten trips the static_assert below.
constexpr std::array<const char*, Patch::PARAM_BYTES> patchMeanings() {
    using V = VoiceParam;
    // Channel strip parameters are stored after the voice ones, so every ChannelParam offset below
    // is added to this base.
    constexpr int CH = Patch::CHANNEL_FIRST;
    std::array<const char*, Patch::PARAM_BYTES> m{};
    m[V::PAN] = "stereo position: 0 left, 64 centre, 128 right";
    m[V::TRANSPOSE] =
        "semitones added to every note: value - 64, so 64 plays MIDI note 69 at 220 Hz and 76 "
        "at concert pitch (440 Hz), as the General MIDI bank's patches do";
    // The three oscillators share one text block, each copy placed at its own base offset.
    for (int osc : {V::OSC1, V::OSC2, V::OSC3}) put(m, osc, OSCILLATOR);
    put(m, V::FILTER1, FILTER);
    put(m, V::FILTER2, FILTER);
    m[V::FILTER_ROUTING] =
        "Single: filter 1 only; Serial: filter 1 then 2; Parallel: both, mixed by filterBalance";
    m[V::FILTER_BALANCE] =
        "Parallel routing: below 64 turns filter 2 down, above 64 filter 1; 64 both full";
    put(m, V::DISTORTION, DISTORTION);
    put(m, V::ENV1, ENVELOPE);
    put(m, V::ENV2, ENVELOPE);
    put(m, V::LFO1, LFO);
    put(m, V::LFO2, LFO);
    m[V::RETRIGGER_MODE] =
        "what a new note on a voice resets: Continue nothing (the attack starts from the "
        "current level), Phase the oscillators' phases, Full also the envelopes, filters and "
        "distortion";
    m[CH + ChannelParam::VOLUME] = "channel volume: value/128 x 0.6; the effect sends follow it";
    m[CH + ChannelParam::AUX_A_RETURN] = "level of aux bus A returned into the channel: value/128";
    m[CH + ChannelParam::AUX_B_RETURN] = "level of aux bus B returned into the channel: value/128";
    m[CH + ChannelParam::AUX_A_SEND] = "send into aux bus A: value/128 x 0.6";
    m[CH + ChannelParam::AUX_B_SEND] = "send into aux bus B: value/128 x 0.6";
    m[CH + ChannelParam::REVERB_SEND] =
        "send into the song's reverb: value/128 x 0.6 x the channel volume";
    m[CH + ChannelParam::DELAY_SEND] =
        "send into the song's delay: value/128 x 0.6 x the channel volume";
    m[CH + ChannelParam::EFFECT_ORDER] =
        "DistortionFirst: the channel distortion before the modulated delay; DelayFirst: after";
    m[CH + ChannelParam::BASS_BOOST] = "bass boost, 0 none";
    // The channel strip reuses the voice distortion's texts at its own offset.
    put(m, CH + ChannelParam::DISTORTION, DISTORTION);
    put(m, CH + ChannelParam::MOD_DELAY, MOD_DELAY);
    put(m, CH + ChannelParam::COMPRESSOR, COMPRESSOR);
    return m;
}

// Same scheme for the song-wide bytes: the song delay reuses the modulated delay's texts, and
// slots not covered by a block are filled one by one.
constexpr std::array<const char*, GLOBAL_PARAM_COUNT> globalMeanings() {
    std::array<const char*, GLOBAL_PARAM_COUNT> m{};
    put(m, GlobalParam::REVERB, REVERB);
    put(m, GlobalParam::DELAY, MOD_DELAY);
    m[GlobalParam::LOW_CUT] = "low-cut of the whole mix: coefficient ((value + 1)/128)^2, 0 lowest";
    m[GlobalParam::HIGH_CUT] =
        "high-cut of the whole mix: coefficient ((value + 1)/128)^2; 127 none";
    put(m, GlobalParam::COMPRESSOR, COMPRESSOR);
    return m;
}

// Evaluated at compile time, so the lookups below are plain array reads.
constexpr auto PATCH_MEANINGS = patchMeanings();
constexpr auto GLOBAL_MEANINGS = globalMeanings();

// True when no slot is null. Used inside the static_assert so that a parameter added to the layout
// without a meaning fails to compile.
constexpr bool allWritten(std::span<const char* const> m) {
    for (const char* s : m) {
        if (s == nullptr) return false;
    }
    return true;
}
static_assert(allWritten(PATCH_MEANINGS) && allWritten(GLOBAL_MEANINGS));

// Renders a value as TOML: a choice parameter becomes its quoted choice name, a 0..1 parameter a
// boolean (a default of 0 gives false), anything else a decimal number.
std::string valueToml(const ParamInfo& p, uint8_t value) {
    if (!p.choices.empty()) return std::string("\"").append(paramValueText(p, value)).append("\"");
    if (p.maxValue == 1) return value != 0 ? "true" : "false";
    return std::to_string(value);
}

using TimesFn = std::string (*)(const ParamInfo&, int);

// Writes one row per table entry: index, name, range and default, then the choices, then the
// meaning on an indented line and, when times returns text, one more indented line. The table
// position i is passed as the byte index to meaning and times, so the table must list parameters
// in byte order.
void listTable(std::string& out, const char* title, std::span<const ParamInfo> table,
               const char* (*meaning)(int), TimesFn times) {
    out += title;
    for (size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& p = table[i];
        out += "  " + std::to_string(i) + "\t" + p.name + "\t0.." + std::to_string(p.maxValue) +
               "\tdefault " + paramValueText(p, p.defaultValue);
        if (!p.choices.empty()) {
            out += "\t(";
            for (size_t c = 0; c < p.choices.size(); ++c)
                out += (c ? ", " : "") + std::string(p.choices[c]);
            out += ")";
        }
        out.append("\n      ").append(meaning(static_cast<int>(i))).append("\n");
        const std::string t = times(p, static_cast<int>(i));
        // Only time-like parameters get this line; times returns empty for the rest.
        if (!t.empty()) out.append("      ").append(t).append("\n");
    }
}

// Emits one key = default line per parameter, with the meaning and any times joined after a #, so
// that the text is a TOML comment and the line stays valid.
void tomlTable(std::string& out, std::span<const ParamInfo> table, const char* (*meaning)(int),
               TimesFn times) {
    for (size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& p = table[i];
        out.append(p.name).append(" = ").append(valueToml(p, p.defaultValue)).append("  # ");
        out.append(meaning(static_cast<int>(i)));
        const std::string t = times(p, static_cast<int>(i));
        if (!t.empty()) out.append("; ").append(t);
        out.append("\n");
    }
}

}  // namespace

// Indexes without a bounds check, so callers must pass a byte index below Patch::PARAM_BYTES.
const char* patchParamMeaning(int index) {
    return PATCH_MEANINGS[static_cast<size_t>(index)];
}

// Same for global bytes: the index must be below GLOBAL_PARAM_COUNT.
const char* globalParamMeaning(int index) {
    return GLOBAL_MEANINGS[static_cast<size_t>(index)];
}

// Writes the patch table first, then polyphony, which is not a patch byte and so is written by
// hand, then the global table and the modulation notes.
std::string paramsTable() {
    std::string out;
    listTable(out, "patch parameters:\n", patchParams(), patchParamMeaning, patchTimesText);
    out += "  polyphony\t1..64\tdefault " + std::to_string(DEFAULT_POLYPHONY) +
           "\n      voices the channel may play at once\n";
    listTable(out, "global parameters:\n", globalParams(), globalParamMeaning, globalTimesText);
    out +=
        "modulation sources: velocity, controller1..controller7, env1, env2, lfo1, lfo2, note\n"
        "modulation amount: 64 adds nothing; 0 subtracts the source's full value, 127 adds "
        "63/64 of it\n";
    return out;
}

// Starts with the [globals] table, then one [[patch]] entry. Its program, polyphony and
// commented-out base lines come before the generated keys, and an empty mod array ends it.
std::string paramsToml() {
    std::string out =
        "# Every key with its default. Keep the keys you change; the rest may go.\n"
        "[globals]\n";
    tomlTable(out, globalParams(), globalParamMeaning, globalTimesText);
    out +=
        "\n[[patch]]\nprogram = 0\n"
        "# base = 38  # start from a General MIDI bank patch (or \"gm:38\") and override keys\n"
        "polyphony = " +
        std::to_string(DEFAULT_POLYPHONY) + "  # voices the channel may play at once\n";
    tomlTable(out, patchParams(), patchParamMeaning, patchTimesText);
    // mod is an inline array of tables; it stays empty here, and the comment shows one entry's
    // form.
    out += "mod = []  # { source = \"lfo1\", amount = 96, destination = \"osc1.fine\" }, ...\n";
    return out;
}

}  // namespace kestrune
