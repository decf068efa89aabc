// The audio file formats a render writes, chosen by name or by the output's extension.
#include "tools/render/audio_format.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "songsrc/file_io.h"
#include "songsrc/song_error.h"

namespace kestrune {

namespace {

// The rows must follow the order of the AudioFormat enum, because audioFormatInfo indexes this
// table by the enum's value. A format with one extension leaves the second slot nullptr. Raw has
// sndfileFormat 0 because it is written without libsndfile.
constexpr std::array<AudioFormatInfo, 6> FORMATS{{
    {AudioFormat::Wav, "wav", "WAV", {"wav", "wave"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true},
    {AudioFormat::Flac,
     "flac",
     "FLAC",
     {"flac", nullptr},
     SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
     false,
     false},
    {AudioFormat::Vorbis,
     "ogg",
     "Ogg Vorbis",
     {"ogg", "oga"},
     SF_FORMAT_OGG | SF_FORMAT_VORBIS,
     false,
     false},
    {AudioFormat::Opus,
     "opus",
     "Ogg Opus",
     {"opus", nullptr},
     SF_FORMAT_OGG | SF_FORMAT_OPUS,
     false,
     false},
    {AudioFormat::Aiff,
     "aiff",
     "AIFF",
     {"aiff", "aif"},
     SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
     true,
     true},
    {AudioFormat::Raw, "raw", "raw samples", {"raw", "pcm"}, 0, true, false},
}};

// Evaluated at compile time, so a row added out of order stops the build instead of returning the
// wrong format.
constexpr bool inEnumOrder() {
    for (size_t i = 0; i < FORMATS.size(); ++i) {
        if (FORMATS[i].format != static_cast<AudioFormat>(i)) return false;
    }
    return true;
}
static_assert(inEnumOrder(), "audioFormatInfo indexes the table by the enum");

// Opus encodes at these rates only.
constexpr int OPUS_RATES[] = {8000, 12000, 16000, 24000, 48000};

// Examples: "out/Song.WAV" gives "wav". "dir.v2/song" gives "" because its last dot lies before
// the last slash. "song." gives "" too, since nothing follows the dot.
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    // A name that is only a dot-file ("out/.hidden") has no extension.
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The list follows table order and skips nullptr slots, giving ".wav, .wave, .flac, .ogg, .oga,
// .opus, .aiff, .aif, .raw, .pcm".
std::string knownExtensions() {
    std::string list;
    for (const AudioFormatInfo& f : FORMATS) {
        for (const char* ext : f.extensions) {
            if (ext != nullptr) list += (list.empty() ? "." : ", .") + std::string(ext);
        }
    }
    return list;
}

}  // namespace

std::span<const AudioFormatInfo> audioFormats() {
    return FORMATS;
}

const AudioFormatInfo& audioFormatInfo(AudioFormat format) {
    // Nothing is range-checked here. Correctness rests on the static_assert above and on format
    // holding one of the enum's values.
    return FORMATS[static_cast<size_t>(format)];
}

std::optional<AudioFormat> audioFormatNamed(std::string_view name) {
    for (const AudioFormatInfo& f : FORMATS) {
        // The match is exact and case-sensitive against the --format names, so "WAV" finds
        // nothing.
        if (name == f.name) return f.format;
    }
    return std::nullopt;
}

AudioFormat audioFormatForPath(const std::string& path) {
    // Standard output has no extension to go by, so it is written as WAV, just like a name without
    // an extension.
    if (path == STANDARD_OUTPUT_NAME) return AudioFormat::Wav;
    const std::string ext = lowerExtension(path);
    if (ext.empty()) return AudioFormat::Wav;
    // Extensions are compared in lower case, after lowerExtension has lowered the path's
    // extension.
    for (const AudioFormatInfo& f : FORMATS) {
        for (const char* known : f.extensions) {
            if (known != nullptr && ext == known) return f.format;
        }
    }
    failAt(path, 0,
           "cannot write audio as ." + ext + "; the formats are " + knownExtensions() +
               " (or choose one with --format)");
}

void checkAudioFormat(AudioFormat format, bool floatSamples, int sampleRate,
                      const std::string& path) {
    const AudioFormatInfo& f = audioFormatInfo(format);
    // The checks run in a fixed order: float samples first, then the Opus rates, then whether the
    // library can write the format. The first failure is the one reported.
    if (floatSamples && !f.holdsFloat)
        failAt(path, 0, std::string(f.description) + " cannot hold --float's 32-bit float samples");
    if (format == AudioFormat::Opus && std::find(std::begin(OPUS_RATES), std::end(OPUS_RATES),
                                                 sampleRate) == std::end(OPUS_RATES)) {
        failAt(path, 0,
               "Ogg Opus takes 8000, 12000, 16000, 24000 or 48000 frames per second, not " +
                   std::to_string(sampleRate));
    }
    // Raw samples never pass through libsndfile, so the library has nothing to check for them.
    if (f.sndfileFormat == 0) return;
    // sf_format_check tests the table's format at this rate for two channels, the channel count
    // the writer opens with.
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = f.sndfileFormat;
    if (sf_format_check(&info) == 0)
        failAt(path, 0, std::string("this build's audio library cannot write ") + f.description);
}

int preferredSampleRate(AudioFormat format, int otherwise) {
    // Only Opus overrides the rate. Every other format keeps the caller's value.
    return format == AudioFormat::Opus ? 48000 : otherwise;
}

}  // namespace kestrune
