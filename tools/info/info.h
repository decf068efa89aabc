// `kestrune-song info`: a song image's description as text or as JSON.
#pragma once

#include <string>

#include "songsrc/song_info.h"

namespace kestrune {

std::string formatInfoText(const SongInfo& info);
std::string formatInfoJson(const SongInfo& info);

}  // namespace kestrune
