// Fuzz harnesses: their entry functions, how they report a broken expectation, and the macro that
// makes one of them a libFuzzer target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrune::fuzz {

// Each takes one input and returns 0, as libFuzzer expects.
int fuzzImage(const uint8_t* data, size_t size);
int fuzzMidi(const uint8_t* data, size_t size);
int fuzzSource(const uint8_t* data, size_t size);
int fuzzSpeech(const uint8_t* data, size_t size);
int fuzzInstrument(const uint8_t* data, size_t size);

// The sample rates an input picks from with its first byte.
inline constexpr int FUZZ_RATES[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

// Seconds of audio rendered per input. The fuzz builds render briefly so that a run reaches
// millions of inputs (the build sets how briefly); the replay in `make test` renders the full two
// seconds, so that a unit that fails late is still caught on the saved inputs.
#ifdef KESTRUNE_FUZZ_RENDER_SECONDS
inline constexpr double RENDER_SECONDS = KESTRUNE_FUZZ_RENDER_SECONDS;
#else
inline constexpr double RENDER_SECONDS = 2.0;
#endif
inline constexpr double MAX_RENDER_SECONDS = 60.0;

// RENDER_SECONDS, or in a fuzz build the environment's KESTRUNE_FUZZ_RENDER_SECONDS (up to
// MAX_RENDER_SECONDS): the long runs replay their whole corpus at full length with it.
inline double renderSeconds() {
    static const double seconds = [] {
#ifdef KESTRUNE_FUZZ_ENTRY
        if (const char* text = std::getenv("KESTRUNE_FUZZ_RENDER_SECONDS")) {
            char* end = nullptr;
            const double s = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(s > 0.0 && s <= MAX_RENDER_SECONDS)) {
                std::fprintf(stderr,
                             "fuzz harness: KESTRUNE_FUZZ_RENDER_SECONDS=%s is not a number of "
                             "seconds above 0 and up to 60\n",
                             text);
                std::exit(2);
            }
            return s;
        }
#endif
        return RENDER_SECONDS;
    }();
    return seconds;
}

struct HarnessFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Under libFuzzer a failure aborts, so that the input is kept as a crash; in the replay test it
// throws, so that the test names the input.
[[noreturn]] inline void fail(const std::string& what) {
#ifdef KESTRUNE_FUZZ_ENTRY
    std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
    std::abort();
#else
    throw HarnessFailure(what);
#endif
}

// A scratch folder for the harnesses that must hand files to the compiler; removed on return.
struct ScratchFolder {
    std::string path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string write(const std::string& name, const void* bytes, size_t size) const;
};

}  // namespace kestrune::fuzz

#ifdef KESTRUNE_FUZZ_ENTRY
// The render length is read before the first input, where a bad setting stops the run without
// counting as a finding.
#define KESTRUNE_FUZZ_TARGET(entry)                                           \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
        kestrune::fuzz::renderSeconds();                                      \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        return entry(data, size);                                             \
    }
#else
#define KESTRUNE_FUZZ_TARGET(entry)
#endif
