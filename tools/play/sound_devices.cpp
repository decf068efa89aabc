// The ALSA playback devices `play --list-devices` names, the system's default first.
#include "tools/play/sound_devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>

namespace kestrune {

namespace {

// The ALSA name that routes sound to the system's configured output.
constexpr const char* DEFAULT_DEVICE = "default";

std::string hint(void* entry, const char* id) {
    // ALSA returns a malloc'ed copy, released with free. A missing hint gives an empty string.
    char* value = snd_device_name_get_hint(entry, id);
    if (value == nullptr) return {};
    std::string text = value;
    std::free(value);
    return text;
}

}  // namespace

std::vector<SoundDevice> listSoundDevices() {
    std::vector<SoundDevice> devices;
    void** hints = nullptr;
    // Card −1 asks for every card. If hints cannot be read, the list holds only the default.
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h != nullptr; ++h) {
            const std::string io = hint(*h, "IOID");
            // No direction means both ways.
            if (!io.empty() && io != "Output") continue;
            const std::string name = hint(*h, "NAME");
            // Unnamed devices and the "null" sink are left out.
            if (name.empty() || name == "null") continue;
            std::string description = hint(*h, "DESC");
            // Multi-line descriptions are joined so each device prints on one line.
            std::replace(description.begin(), description.end(), '\n', ' ');
            devices.push_back({name, description});
        }
        snd_device_name_free_hint(hints);
    }
    // The default device is where the sound server (or the system's setup) sends sound.
    const auto def = std::find_if(devices.begin(), devices.end(),
                                  [](const SoundDevice& d) { return d.name == DEFAULT_DEVICE; });
    if (def == devices.end()) {
        devices.insert(devices.begin(), {DEFAULT_DEVICE, "the system's default device"});
    } else {
        // Moves the default device to the front and keeps the order of the others.
        std::rotate(devices.begin(), def, def + 1);
    }
    return devices;
}

std::string formatSoundDevices(const std::vector<SoundDevice>& devices) {
    std::string out;
    for (const SoundDevice& d : devices) {
        out += d.name;
        // Each line is the name, then a tab and the description when there is one.
        if (!d.description.empty()) out += "\t" + d.description;
        out += "\n";
    }
    return out;
}

}  // namespace kestrune
