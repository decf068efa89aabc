// MIDI name data for hosts that read it: the bank's program names as a MIDINameDocument.
#pragma once

#include <string>

#include "plugin/bank.h"

namespace kestrune::plugin {

inline constexpr const char* MIDNAM_INTERFACE_URI = "http://ardour.org/lv2/midnam#interface";
inline constexpr const char* MIDNAM_UPDATE_URI = "http://ardour.org/lv2/midnam#update";

// The interface a host asks for through extension_data; strings are the host's to free.
struct MidnamInterface {
    char* (*midnam)(void* handle);
    char* (*model)(void* handle);
    void (*free)(char* text);
};
// The host's callback to hear that the names changed.
struct MidnamUpdate {
    void* handle;
    void (*update)(void* handle);
};

// The interface, answering for an Instrument handle.
const MidnamInterface& midnamInterface();

// The XML document naming every program of the bank on every channel; `model` names the device.
std::string midiNameDocument(const Bank& bank, const std::string& model);

}  // namespace kestrune::plugin
