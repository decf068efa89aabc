// How a song source's reference to another file (its midi) becomes a path, and where it may lead.
#include "songsrc/file_reference.h"

#include <algorithm>
#include <filesystem>

#include "songsrc/song_error.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// Whether inner is folder or lies below it; both absolute and free of links and dots.
bool within(const fs::path& folder, const fs::path& inner) {
    return std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end()).first ==
           folder.end();
}

}  // namespace

std::string resolveReference(const std::string& source, int line, const std::string& reference,
                             FileReferences rule) {
    const std::string quoted = "\"" + reference + "\"";
    if (reference.empty()) failAt(source, line, "the midi file's name is empty");
    // The system would end the name at its first NUL and open some other file.
    if (reference.find('\0') != std::string::npos)
        failAt(source, line, "the midi file's name holds a NUL character");
    if (rule == FileReferences::Refused) {
        failAt(source, line,
               "names the file " + quoted +
                   ", but a source opened from memory without a name cannot refer to files");
    }
    const fs::path folder = fs::path(source).parent_path();
    const fs::path ref(reference);
    const fs::path path = folder / ref;
    if (rule == FileReferences::Anywhere) return path.string();

    const std::string outside = "the file " + quoted +
                                " lies outside the source's folder; a source may name only files "
                                "in its own folder or below it";
    if (ref.has_root_name() || ref.has_root_directory()) failAt(source, line, outside);
    const fs::path normal = ref.lexically_normal();
    if (!normal.empty() && *normal.begin() == "..") failAt(source, line, outside);
    // Links inside the folder must not lead out of it either.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
    const fs::path target = ec ? fs::path() : fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) failAt(source, line, "the file " + quoted + " cannot be resolved: " + ec.message());
    if (!within(base, target)) failAt(source, line, outside);
    return path.string();
}

}  // namespace kestrune
