// Helpers for the song tool tests: a scratch folder, small MIDI files and running the tool.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune::test {

// Makes a fresh directory under the system temp path and deletes it and everything in it on
// destruction.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string name =
            (std::filesystem::temp_directory_path() / "kestrune-tool-XXXXXX").string();
        // mkdtemp rewrites the six X's in place, which is why it takes the string's own mutable
        // buffer.
        path = mkdtemp(name.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
};

// A file that cannot be opened yields an empty vector.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// One MIDI event at an absolute tick: raw message bytes (status included).
struct MidiEvent {
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// A format 0 Standard MIDI File holding the events in the order given.
inline std::vector<uint8_t> midiFile(const std::vector<MidiEvent>& events, uint16_t ppq = 96) {
    // Encodes a MIDI variable-length quantity, least significant 7 bits first, then emits them
    // reversed. All bytes but the last carry the high bit. For example, 200 becomes 0x81 0x48.
    auto vlq = [](uint32_t n, std::vector<uint8_t>& out) {
        uint8_t buf[4];
        int k = 0;
        buf[k++] = n & 0x7F;
        while (n >>= 7) buf[k++] = 0x80 | (n & 0x7F);
        while (k > 0) out.push_back(buf[--k]);
    };
    std::vector<uint8_t> track;
    uint32_t last = 0;
    for (const MidiEvent& e : events) {
        // The delta is unsigned, so events must come in non-decreasing tick order or it wraps to a
        // huge value.
        vlq(e.tick - last, track);
        last = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    // An end-of-track meta event at delta 0 closes the track.
    for (const uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
    const uint32_t n = static_cast<uint32_t>(track.size());
    // The MThd chunk has length 6, format 0 and one track, then the division in big-endian order,
    // followed by the MTrk chunk with its 32-bit big-endian byte count.
    const uint8_t head[] = {'M',
                            'T',
                            'h',
                            'd',
                            0,
                            0,
                            0,
                            6,
                            0,
                            0,
                            0,
                            1,
                            static_cast<uint8_t>(ppq >> 8),
                            static_cast<uint8_t>(ppq),
                            'M',
                            'T',
                            'r',
                            'k',
                            static_cast<uint8_t>(n >> 24),
                            static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n)};
    std::vector<uint8_t> f;
    f.reserve(sizeof head + track.size());
    for (const uint8_t b : head) f.push_back(b);
    for (const uint8_t b : track) f.push_back(b);
    return f;
}

struct RunResult {
    int exitCode;
    std::string output;  // standard output and standard error together
};

// Runs the song tool with arguments (already quoted for the shell).
inline RunResult runTool(const std::string& args) {
    // The tool's path comes from KESTRUNE_SONG_TOOL. Appending 2>&1 merges standard error into the
    // captured output.
    const std::string command = std::string(KESTRUNE_SONG_TOOL) + " " + args + " 2>&1";
    RunResult r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    // If the command cannot be started, the exit code stays -1 and the output stays empty.
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    // A tool that ended without exiting normally, such as one killed by a signal, is reported as
    // -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace kestrune::test
