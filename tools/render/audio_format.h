// The audio file formats a render writes, chosen by name or by the output's extension.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune {

enum class AudioFormat { Wav, Flac, Vorbis, Opus, Aiff, Raw };

struct AudioFormatInfo {
    AudioFormat format;
    const char* name;  // as --format takes it
    const char* description;
    const char* extensions[2];  // lower case, without the dot; nullptr where there is none
    int sndfileFormat;          // major format and 16-bit subtype; 0 for raw samples
    bool holdsFloat;            // can hold --float's 32-bit float samples
    bool needsSeeking;          // its header is completed at the end, so a pipe cannot take it
};

std::span<const AudioFormatInfo> audioFormats();
const AudioFormatInfo& audioFormatInfo(AudioFormat format);
std::optional<AudioFormat> audioFormatNamed(std::string_view name);

// The format an output name's extension asks for: WAV for standard output and for a name without
// an extension. Throws SongError naming path for an extension no format here is written as.
AudioFormat audioFormatForPath(const std::string& path);

// Throws SongError naming path when the format cannot be written with these settings or this
// build's audio library lacks it.
void checkAudioFormat(AudioFormat format, bool floatSamples, int sampleRate,
                      const std::string& path);

// The sample rate a format prefers when none is asked for (Opus runs at 48 kHz).
int preferredSampleRate(AudioFormat format, int otherwise);

}  // namespace kestrune
