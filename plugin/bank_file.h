// Banks from files: a song image's patches, song-wide settings and speech texts, or a song source
// compiled to such an image first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/bank.h"

namespace kestrune::plugin {

// The bank held by a song image. Bytes beyond the ranges a song source can write are clamped to
// them (each with a warning), so that the bank can always be saved as a source and read back.
// Throws SongError "name: reason" for an image that cannot be read.
std::unique_ptr<Bank> bankFromImage(const uint8_t* image, size_t length, const std::string& name,
                                    std::vector<std::string>& warnings);

// A song source (.toml) or a song image (anything else). Throws SongError.
std::unique_ptr<Bank> loadBankFile(const std::string& path, std::vector<std::string>& warnings);

// Source text as saved in a project; name stands for it in messages. Throws SongError.
std::unique_ptr<Bank> bankFromSource(std::string_view text, const std::string& name,
                                     std::vector<std::string>& warnings);

}  // namespace kestrune::plugin
