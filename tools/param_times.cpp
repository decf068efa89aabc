// Times and rates of time-like parameters at 44.1 kHz from the units' arithmetic, for params.
// their lines in `params`.
#include "tools/param_times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>

#include "songsrc/param_table.h"
#include "synth/core/param_layout.h"
#include "synth/core/patch.h"
#include "synth/core/reverb_tuning.h"

namespace kestrune {

namespace {

// The gain smoothing multiplies the distance to its target by 1 - c a sample.
double timeConstantSeconds(float c) {
    // A share of 1 or more reaches the target within one sample; log1p(-1) would be minus infinity
    // and give 0, so that case is returned separately.
    if (c >= 1.0f) return SAMPLE_SECONDS;
    // The distance shrinks to 1/e after -1/ln(1 - c) samples, which is the time constant in
    // samples.
    return -1.0 / std::log1p(-static_cast<double>(c)) * SAMPLE_SECONDS;
}

}  // namespace

// The engine steps the level up by 2^(7 - 0.09375 value) per frame until it reaches 128.
double envelopeAttackSeconds(int value) {
    // Value 0 steps by 2^7 = 128, full in one frame (2.9 ms); value 128 steps by 2^(7-12) = 1/32,
    // so ceil(128 x 32) = 4096 frames, about 11.9 s.
    const float step = std::exp2(static_cast<float>(value) * -0.09375f + 7.0f);
    return std::ceil(128.0f / step) * FRAME_SECONDS;
}

// Decay and release multiply the level by 1 - 2^(-11 value/128) per frame; a fall to 1/1000.
double envelopeFallSeconds(int value) {
    // Value 0 gives a factor of 0, which empties the level within one frame. Otherwise the frame
    // count is ceil(ln 0.001 / ln factor), since 60 dB is 1/1000 in amplitude.
    const float factor = 1.0f - std::exp2(static_cast<float>(value) * (-11.0f / 128.0f));
    if (factor <= 0.0f) return FRAME_SECONDS;
    return std::ceil(std::log(0.001) / std::log(static_cast<double>(factor))) * FRAME_SECONDS;
}

namespace {
// The engine's exponential curve over 0..128: 2^(10 (value/128 - 1)), 1 at 128.
float curve10(int value) {
    // 0.0078125 is 1/128, so value 64 gives 2^-5 = 1/32 and value 0 gives 2^-10.
    return std::exp2((static_cast<float>(value) * 0.0078125f - 1.0f) * 10.0f);
}
}  // namespace

// The phase moves round(2^(10 (value/128 - 1)) x 2^30) of a 2^32 cycle per frame.
double lfoCycleHertz(int value) {
    const float rate = curve10(value);
    // rate x 2^31 x 0.5 is rate x 2^30, a quarter of the 32-bit phase at value 128. That is four
    // frames a cycle, 44100/128/4 ≈ 86.1 Hz; value 0 gives about 0.084 Hz.
    const double step = std::nearbyint(static_cast<double>(rate * 2147483648.0f * 0.5f));
    return step / 4294967296.0 / FRAME_SECONDS;
}

// c = 2^(-12 value/128) while the gain falls.
double compressorAttackSeconds(int value) {
    // Value 128 gives c = 2^-12, about 4095.5 samples or 92.9 ms; value 0 gives c = 1, reported as
    // one sample.
    return timeConstantSeconds(std::exp2(static_cast<float>(value) / 128.0f * -12.0f));
}

// c = 2^(-16 value/128) while it rises.
double compressorReleaseSeconds(int value) {
    // Value 128 gives c = 2^-16, about 65535.5 samples or 1.49 s.
    return timeConstantSeconds(std::exp2(static_cast<float>(value) / 128.0f * -16.0f));
}

// Each comb's feedback is its base gain raised to (64 / (value + 1))^2, shared by both banks; a
// comb of length L and feedback g falls 20 log10(g) dB every L samples.
double reverbFallSeconds(int value) {
    // (64/(value+1))^2 is 1 at value 63, so the combs then use their base gains. Lower values
    // raise the exponent and shorten the tail; 127 gives 0.25 and lengthens it.
    const float ratio = 64.0f / (static_cast<float>(value) + 1.0f);
    const float exponent = ratio * ratio;
    double slowest = 0.0;
    // Two banks of four combs, read from entries 0 to 3 and 6 to 9 of REVERB_LINE_LENGTHS. The
    // longest tail wins, and 0 is left when every gain is 0.
    for (int bank = 0; bank < 2; ++bank) {
        for (int j = 0; j < 4; ++j) {
            // Computes base^exponent through exp2 and log2. A base gain of 0 or an underflow
            // yields 0, which the next line skips, as it does a NaN.
            const float g = std::exp2(exponent * std::log2(REVERB_BASE_GAINS[j]));
            if (!(g > 0.0f)) continue;
            // log10(g) spread over the comb length is the fall in twentieths of a dB per sample;
            // 60 dB is a fall of 3 in log10, hence -3 / perSample samples.
            const double perSample =
                std::log10(static_cast<double>(g)) / REVERB_LINE_LENGTHS[6 * bank + j];
            slowest = std::max(slowest, -3.0 / perSample * SAMPLE_SECONDS);
        }
    }
    return slowest;
}

// f = 2^(10 (value/128 - 1)), at most 1.
double filterCutoffHertz(int value) {
    // Capped at 1 so asin gets at most 0.5: value 128 gives 2 x 44100/pi x pi/6 = 14700 Hz, value
    // 0 about 13.7 Hz.
    const float f = std::min(curve10(value), 1.0f);
    return 2.0 * 44100.0 / std::numbers::pi * std::asin(static_cast<double>(f) * 0.5);
}

// The phase moves round(2^(10 (value/128 - 1)) x 1973915.5) of a 2^32 cycle per sample.
double delayLfoHertz(int value) {
    const float curve = curve10(value);
    // Unlike the voice LFO, this phase steps every sample: value 128 rounds 1973915.5 to a whole
    // step, about 20.3 Hz.
    const double step = std::nearbyint(static_cast<double>(curve * 1973915.5f));
    return step / 4294967296.0 / SAMPLE_SECONDS;
}

namespace {
// 2048 samples for a channel strip's ring, 32768 for the song delay's.
int ringLength(bool songWide) {
    return songWide ? 32768 : 2048;
}
}  // namespace

// (ring length - 1024) / 128.
int delayStepSamples(bool songWide) {
    // Gives (2048 - 1024)/128 = 8 for a channel and (32768 - 1024)/128 = 248 song-wide, the step
    // sizes the delay texts quote.
    return (ringLength(songWide) - 1024) / 128;
}

int delaySamples(bool songWide, int value) {
    // Value 0 maps to the full ring; otherwise channel value 64 is 512 samples (11.6 ms), and song
    // value 128 is 31744 samples (0.72 s).
    return value == 0 ? ringLength(songWide) : value * delayStepSamples(songWide);
}

namespace {

// Selects both the formula timeText uses and the wording timeMeasure puts before the numbers; None
// marks a parameter without such a line.
enum class TimeKind {
    None,
    Attack,
    Fall,
    LfoRate,
    CompressorAttack,
    CompressorRelease,
    ReverbFall,
    DelayRate,
    FilterCutoff,
    ChannelDelay,
    SongDelay
};

struct TimedParam {
    int index;
    TimeKind kind;
};

using V = VoiceParam;
using E = EnvelopeSetting;
// A channel strip's byte in a patch.
constexpr int strip(int param) {
    return Patch::CHANNEL_FIRST + param;
}

// Patch bytes that get a times line, keyed by byte index; channel-strip entries go through strip
// so that they carry the CHANNEL_FIRST offset.
constexpr TimedParam PATCH_TIMES[] = {
    {V::FILTER1 + FilterSetting::CUTOFF, TimeKind::FilterCutoff},
    {V::FILTER2 + FilterSetting::CUTOFF, TimeKind::FilterCutoff},
    {V::ENV1 + E::ATTACK, TimeKind::Attack},
    {V::ENV1 + E::DECAY, TimeKind::Fall},
    {V::ENV1 + E::RELEASE, TimeKind::Fall},
    {V::ENV2 + E::ATTACK, TimeKind::Attack},
    {V::ENV2 + E::DECAY, TimeKind::Fall},
    {V::ENV2 + E::RELEASE, TimeKind::Fall},
    {V::LFO1 + LfoSetting::RATE, TimeKind::LfoRate},
    {V::LFO2 + LfoSetting::RATE, TimeKind::LfoRate},
    {strip(ChannelParam::MOD_DELAY + ModDelaySetting::DELAY_LEFT), TimeKind::ChannelDelay},
    {strip(ChannelParam::MOD_DELAY + ModDelaySetting::DELAY_RIGHT), TimeKind::ChannelDelay},
    {strip(ChannelParam::MOD_DELAY + ModDelaySetting::MOD_RATE), TimeKind::DelayRate},
    {strip(ChannelParam::COMPRESSOR + CompressorSetting::ATTACK_TIME), TimeKind::CompressorAttack},
    {strip(ChannelParam::COMPRESSOR + CompressorSetting::RELEASE_TIME),
     TimeKind::CompressorRelease}};
// Global bytes; the song delay's taps use SongDelay, so their step is 248 samples, not 8.
constexpr TimedParam GLOBAL_TIMES[] = {
    {GlobalParam::REVERB + ReverbSetting::DECAY_TIME, TimeKind::ReverbFall},
    {GlobalParam::DELAY + ModDelaySetting::DELAY_LEFT, TimeKind::SongDelay},
    {GlobalParam::DELAY + ModDelaySetting::DELAY_RIGHT, TimeKind::SongDelay},
    {GlobalParam::DELAY + ModDelaySetting::MOD_RATE, TimeKind::DelayRate},
    {GlobalParam::COMPRESSOR + CompressorSetting::ATTACK_TIME, TimeKind::CompressorAttack},
    {GlobalParam::COMPRESSOR + CompressorSetting::RELEASE_TIME, TimeKind::CompressorRelease}};
// A linear scan that returns the first matching kind; any index not listed gives None.
TimeKind timeKind(std::span<const TimedParam> table, int index) {
    for (const TimedParam& t : table) {
        if (t.index == index) return t.kind;
    }
    return TimeKind::None;
}

// Below 1 s the time is shown in milliseconds with one decimal (FRAME_SECONDS prints as 2.9 ms),
// otherwise in seconds with two.
std::string secondsText(double s) {
    char buf[32];
    if (s < 1.0)
        std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

// kHz from 1000 Hz up; below 1 Hz three decimals are kept, so a slow rate such as 0.084 Hz keeps
// its digits.
std::string hertzText(double hz) {
    char buf[32];
    if (hz >= 1000.0)
        std::snprintf(buf, sizeof buf, "%.2f kHz", hz / 1000.0);
    else
        std::snprintf(buf, sizeof buf, hz < 1.0 ? "%.3f Hz" : "%.2f Hz", hz);
    return buf;
}

// Adds the period 1/hz, so 86.13 Hz also shows 11.6 ms a cycle.
std::string rateText(double hz) {
    return hertzText(hz) + " (" + secondsText(1.0 / hz) + " a cycle)";
}

std::string smoothingText(double seconds) {
    // Compressor times at or below one sample, such as value 0's, read as one sample rather than
    // 0.0 ms.
    return seconds <= SAMPLE_SECONDS ? std::string("one sample") : secondsText(seconds);
}

std::string delayText(bool songWide, int value) {
    return secondsText(delaySamples(songWide, value) * SAMPLE_SECONDS);
}

std::string timeText(TimeKind kind, int value) {
    switch (kind) {
        case TimeKind::Attack:
            return secondsText(envelopeAttackSeconds(value));
        case TimeKind::Fall:
            return secondsText(envelopeFallSeconds(value));
        case TimeKind::LfoRate:
            return rateText(lfoCycleHertz(value));
        case TimeKind::CompressorAttack:
            return smoothingText(compressorAttackSeconds(value));
        case TimeKind::CompressorRelease:
            return smoothingText(compressorReleaseSeconds(value));
        case TimeKind::ReverbFall: {
            const double s = reverbFallSeconds(value);
            // A reverbFallSeconds result of 0 means every comb gain was 0, shown as silent.
            return s > 0.0 ? secondsText(s) : std::string("silent");
        }
        case TimeKind::DelayRate:
            return rateText(delayLfoHertz(value));
        case TimeKind::FilterCutoff:
            return hertzText(filterCutoffHertz(value));
        case TimeKind::ChannelDelay:
            return delayText(false, value);
        case TimeKind::SongDelay:
            return delayText(true, value);
        case TimeKind::None:
            break;
    }
    // None falls through to an empty string.
    return {};
}

// What the numbers of a kind measure, after "at 44.1 kHz".
const char* timeMeasure(TimeKind kind) {
    switch (kind) {
        case TimeKind::Attack:
            return "the attack takes";
        case TimeKind::Fall:
            return "the fall by 60 dB takes";
        case TimeKind::LfoRate:
        case TimeKind::DelayRate:
            return "the rate is";
        case TimeKind::CompressorAttack:
        case TimeKind::CompressorRelease:
            return "the gain's time constant (63% of a step) is";
        case TimeKind::ReverbFall:
            return "the tail's fall by 60 dB (of its lowest tones) takes about";
        case TimeKind::FilterCutoff:
            return "the cutoff of the state-variable modes (not the ladders) is";
        case TimeKind::ChannelDelay:
        case TimeKind::SongDelay:
            return "the delay is";
        case TimeKind::None:
            break;
    }
    return "";
}

// "at 44.1 kHz the attack takes: 0 ..., default ..., 128 ..." for a time-like parameter, else
// empty.
std::string times(std::span<const TimedParam> table, const ParamInfo& p, int index) {
    // Both public wrappers end here; they differ only in the table searched.
    const TimeKind kind = timeKind(table, index);
    if (kind == TimeKind::None) return {};
    // Times are shown at 0, at the parameter's default and at its maximum, in that order.
    return std::string("at 44.1 kHz ") + timeMeasure(kind) + ": 0 " + timeText(kind, 0) +
           ", default " + std::to_string(p.defaultValue) + " " + timeText(kind, p.defaultValue) +
           ", " + std::to_string(p.maxValue) + " " + timeText(kind, p.maxValue);
}

}  // namespace

std::string patchTimesText(const ParamInfo& p, int index) {
    return times(PATCH_TIMES, p, index);
}

std::string globalTimesText(const ParamInfo& p, int index) {
    return times(GLOBAL_TIMES, p, index);
}

}  // namespace kestrune
