// The bank's program names as a MIDINameDocument.
#include "plugin/midi_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "plugin/instrument.h"

namespace kestrune::plugin {

namespace {

// Replaces &, <, > and the double quote with entity references and copies every other byte
// unchanged, so the result can go in element text or a double-quoted attribute: "Bass & Lead"
// becomes "Bass &amp; Lead".
std::string xmlText(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += *c;
        }
    }
    return out;
}

// Returns a malloc'd copy that includes the terminating NUL, or nullptr if allocation fails;
// midnamFree releases it with free, so every string this interface hands out must come back
// through it.
char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Each instance names its own model, so a host keeps the names of two instances apart.
std::string modelName(void* handle) {
    // The text comes from the handle's address, so it stays the same for as long as the instance
    // lives; snprintf truncates rather than writing past the 48 bytes.
    char name[48];
    std::snprintf(name, sizeof name, "Kestrune %p", handle);
    return name;
}

// Exceptions from taking the snapshot or building the document become nullptr, since they must not
// cross the host's C call.
char* midnam(void* handle) {
    try {
        return copyText(
            midiNameDocument(*static_cast<Instrument*>(handle)->snapshot(), modelName(handle)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

char* midnamModel(void* handle) {
    return copyText(modelName(handle));
}

void midnamFree(char* text) {
    std::free(text);
}

}  // namespace

const MidnamInterface& midnamInterface() {
    // Built on the first call; the function-local static lives until program exit, so the host may
    // keep the returned reference.
    static const MidnamInterface names = {midnam, midnamModel, midnamFree};
    return names;
}

std::string midiNameDocument(const Bank& bank, const std::string& model) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE MIDINameDocument PUBLIC \"-//MIDI Manufacturers Association//DTD "
        "MIDINameDocument 1.0//EN\" \"http://www.midi.org/dtds/MIDINameDocument10.dtd\">\n"
        "<MIDINameDocument>\n  <Author>Kestrune</Author>\n"
        "  <MasterDeviceNames>\n    <Manufacturer>Kestrune</Manufacturer>\n    <Model>" +
        xmlText(model.c_str()) +
        "</Model>\n    <CustomDeviceMode Name=\"Default\">\n"
        "      <ChannelNameSetAssignments>\n";
    for (int c = 1; c <= 16; ++c) {
        x += "        <ChannelNameSetAssign Channel=\"" + std::to_string(c) +
             "\" NameSet=\"Programs\"/>\n";
    }
    x += "      </ChannelNameSetAssignments>\n    </CustomDeviceMode>\n"
         "    <ChannelNameSet Name=\"Programs\">\n      <AvailableForChannels>\n";
    for (int c = 1; c <= 16; ++c) {
        x += "        <AvailableChannel Channel=\"" + std::to_string(c) +
             "\" Available=\"true\"/>\n";
    }
    x +=
        "      </AvailableForChannels>\n      <PatchBank Name=\"Bank\">\n        <PatchNameList>\n";
    // One Patch per program, with its Number and ProgramChange both set to its index; an empty
    // name becomes "program N", so an unnamed program 5 reads "program 5", while other names are
    // escaped for the attribute.
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        const std::string name =
            bank.names[p][0] != '\0' ? xmlText(bank.names[p]) : "program " + std::to_string(p);
        x += "          <Patch Number=\"" + std::to_string(p) + "\" Name=\"" + name +
             "\" ProgramChange=\"" + std::to_string(p) + "\"/>\n";
    }
    x += "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n"
         "  </MasterDeviceNames>\n</MIDINameDocument>\n";
    return x;
}

}  // namespace kestrune::plugin
