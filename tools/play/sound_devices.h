// The ALSA playback devices `play --list-devices` names, the system's default first.
#pragma once

#include <string>
#include <vector>

namespace kestrune {

struct SoundDevice {
    std::string name;  // as --device takes it
    std::string description;
};

std::vector<SoundDevice> listSoundDevices();

std::string formatSoundDevices(const std::vector<SoundDevice>& devices);

}  // namespace kestrune
