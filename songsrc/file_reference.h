// How a song source's reference to another file (its midi) becomes a path, and where it may lead.
#pragma once

#include <string>

namespace kestrune {

enum class FileReferences {
    Anywhere,      // a source the user named: the files it names are the user's choice too
    InsideFolder,  // only the source's own folder and those below it
    Refused,       // text with no file behind it, so nothing anchors a reference
};

// The path reference (written on line of source) stands for under rule: relative to source's
// folder. Throws SongError "source:line: ..." naming the reference when the rule refuses it:
// under InsideFolder an absolute path, one that climbs out with "..", or one whose links lead
// outside the folder.
std::string resolveReference(const std::string& source, int line, const std::string& reference,
                             FileReferences rule);

}  // namespace kestrune
