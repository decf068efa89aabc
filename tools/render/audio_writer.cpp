// Writes a render's stereo frames to a descriptor as an audio file, a stream or raw samples.
#include "tools/render/audio_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "songsrc/song_error.h"
#include "tools/render/pcm_block.h"

namespace kestrune {

namespace {

// These are the WAVE format tags: 1 is integer PCM and 3 is IEEE float.
constexpr uint16_t WAVE_PCM = 1;
constexpr uint16_t WAVE_FLOAT = 3;
// The sizes of a stream whose length is not known when its header is written.
constexpr uint32_t OPEN_LENGTH = 0xFFFFFFFF;

// Headers are completed by seeking back to the file's start, which a pipe, a descriptor that
// appends or one that stands past the start of its file cannot take.
bool canCompleteHeader(int fd) {
    // lseek returns -1 on a pipe, and a positive offset when the descriptor already stands inside
    // its file. Either way, seeking back to byte 0 would not reach this output's header.
    if (lseek(fd, 0, SEEK_CUR) != 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    // A failing fcntl is treated like a descriptor that appends.
    return flags >= 0 && (flags & O_APPEND) == 0;
}

// Writes the low bytes first and advances at past them. For example, 0x12345678 with 4 bytes
// writes 78 56 34 12.
void putLe(uint8_t*& at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

AudioWriter::AudioWriter(int fd, AudioFormat format, int sampleRate, bool floatSamples,
                         const std::string& path)
    : fd_(fd),
      float_(floatSamples),
      path_(path),
      description_(audioFormatInfo(format).description) {
    const AudioFormatInfo& info = audioFormatInfo(format);
    // Raw output has no header, so file_ stays nullptr and write sends samples straight to fd_.
    if (format == AudioFormat::Raw) return;
    const bool seekable = canCompleteHeader(fd);
    // A WAV into a pipe gets a hand-written header with open lengths, and file_ stays nullptr.
    if (!seekable && format == AudioFormat::Wav) {
        writeStreamHeader(sampleRate);
        return;
    }
    // Only formats marked needsSeeking are refused here. FLAC and the Ogg formats go on to
    // libsndfile even when the descriptor cannot seek.
    if (!seekable && info.needsSeeking) {
        failAt(path, 0,
               std::string(info.description) +
                   " must be written to a file it can seek in; into a pipe, write WAV, FLAC or "
                   "Ogg");
    }
    SF_INFO sf{};
    sf.samplerate = sampleRate;
    sf.channels = 2;
    // For float output, the major format is kept and the 16-bit subtype is swapped for float. For
    // example, WAV with PCM_16 becomes WAV with FLOAT.
    sf.format = floatSamples ? (info.sndfileFormat & SF_FORMAT_TYPEMASK) | SF_FORMAT_FLOAT
                             : info.sndfileFormat;
    // SF_FALSE keeps libsndfile from closing fd, which stays with the caller.
    file_ = sf_open_fd(fd, SFM_WRITE, &sf, SF_FALSE);
    if (file_ == nullptr) {
        failAt(path, 0,
               std::string("cannot write ") + info.description + ": " + sf_strerror(nullptr));
    }
}

AudioWriter::~AudioWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void AudioWriter::writeBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // Any error other than EINTR, or a write of zero bytes, throws through failAt, naming the
        // output path.
        if (n <= 0) failAt(path_, 0, "cannot write: " + std::string(std::strerror(errno)));
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void AudioWriter::writeStreamHeader(int sampleRate) {
    // The 44-byte header holds RIFF, an open size, a 16-byte fmt chunk, the format tag, 2
    // channels, the rate, the byte rate, the block align, the bits per sample, and then a data
    // chunk of open size. At 44100 Hz with 16-bit samples, the byte rate is 44100 * 2 * 2 =
    // 176400, the block align is 4 and the bits are 16.
    const uint32_t sampleBytes = float_ ? 4 : 2;
    uint8_t header[44];
    uint8_t* at = header;
    std::memcpy(at, "RIFF", 4);
    at += 4;
    putLe(at, OPEN_LENGTH, 4);
    std::memcpy(at, "WAVEfmt ", 8);
    at += 8;
    putLe(at, 16, 4);
    putLe(at, float_ ? WAVE_FLOAT : WAVE_PCM, 2);
    putLe(at, 2, 2);
    putLe(at, static_cast<uint32_t>(sampleRate), 4);
    putLe(at, static_cast<uint32_t>(sampleRate) * 2 * sampleBytes, 4);
    putLe(at, 2 * sampleBytes, 2);
    putLe(at, 8 * sampleBytes, 2);
    std::memcpy(at, "data", 4);
    at += 4;
    putLe(at, OPEN_LENGTH, 4);
    writeBytes(header, sizeof header);
}

void AudioWriter::write(const float* samples, size_t frames) {
    // Frames are stereo, so a block holds twice as many samples as frames. The 16-bit conversion
    // comes first because both output paths use pcm_.
    const size_t count = 2 * frames;
    if (!float_) {
        pcm_.resize(count);
        convertBlockToPcm16(samples, pcm_.data(), count);
    }
    if (file_ == nullptr) {
        // Samples are written in host byte order, while WAV data is little-endian. This assertion
        // ties the two together.
        static_assert(std::endian::native == std::endian::little,
                      "WAV and raw samples are written as the host holds them");
        if (float_) return writeBytes(samples, count * sizeof(float));
        return writeBytes(pcm_.data(), count * sizeof(int16_t));
    }
    // libsndfile counts frames, not samples. A short count means the write failed.
    const auto n = static_cast<sf_count_t>(frames);
    const sf_count_t written =
        float_ ? sf_writef_float(file_, samples, n) : sf_writef_short(file_, pcm_.data(), n);
    if (written != n) failAt(path_, 0, "cannot write " + description_ + ": " + sf_strerror(file_));
}

void AudioWriter::finish() {
    if (file_ == nullptr) return;
    // file_ is cleared before the status is checked. If finish throws, the destructor then does
    // not close the handle a second time.
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) failAt(path_, 0, "cannot finish the audio file");
}

}  // namespace kestrune
