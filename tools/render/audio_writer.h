// Writes a render's stereo frames to a descriptor as an audio file, a stream or raw samples.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/audio_format.h"

namespace kestrune {

class AudioWriter {
  public:
    // path only names the output in messages. A WAV file into a pipe (or a descriptor that
    // appends) is written as a stream whose header leaves the length open; other formats that
    // must seek back to their header are refused there.
    AudioWriter(int fd, AudioFormat format, int sampleRate, bool floatSamples,
                const std::string& path);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved stereo floats; 16-bit output is converted as the player converts.
    void write(const float* samples, size_t frames);
    // Completes the header; throws SongError when the file cannot be finished.
    void finish();

  private:
    void writeBytes(const void* data, size_t size);
    void writeStreamHeader(int sampleRate);

    int fd_;
    bool float_;
    std::string path_;
    std::string description_;
    SNDFILE* file_ = nullptr;  // nullptr: the samples go to fd_ directly
    std::vector<int16_t> pcm_;
};

}  // namespace kestrune
