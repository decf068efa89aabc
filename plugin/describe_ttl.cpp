// kestrune-lv2-describe: writes the instrument's bundle description (manifest.ttl and
// kestrune.ttl) from the parameter table and the built-in bank, so port names, ranges, defaults and
// program names never drift from them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "plugin/bank.h"
#include "plugin/midi_names.h"
#include "plugin/param_reports.h"
#include "plugin/parameters.h"
#include "plugin/port_layout.h"
#include "plugin/preset_ttl.h"
#include "songsrc/param_table.h"

namespace {

using namespace kestrune;
using namespace kestrune::plugin;

// Shared by all three written files: manifestTtl appends the presets prefix, and presetsTtl
// receives this block as its own head.
const char* const PREFIXES =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// Wraps the text as a Turtle IRI without escaping any of its characters.
std::string uri(const char* u) {
    return std::string("<") + u + ">";
}

// Puts a backslash before each quote and backslash so the text can sit inside a Turtle string
// literal. Every other character, newlines included, passes unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// "12 marimba" for each program the built-in bank names, "12" for the others.
std::vector<std::string> programLabels() {
    // Names come from the built-in bank, and a program with an empty name is labelled by its
    // number alone.
    const std::unique_ptr<Bank> bank = defaultBank();
    std::vector<std::string> labels;
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        labels.push_back(std::to_string(p));
        if (bank->names[p][0] != '\0') labels.back() += std::string(" ") + bank->names[p];
    }
    return labels;
}

// The parameters whose value is a unit a host can show as it stands. The rest are bytes on their
// own scales (levels over 0..128, exponential curves, offsets from 64), which no unit describes.
struct ParamUnit {
    // Matched against ParamInfo::name, as in "compressor.lookahead".
    const char* param;
    // A Turtle term written after units:unit.
    const char* unit;
};
// The lookahead is in milliseconds at every rate (up to the 5699 samples its ring holds).
constexpr ParamUnit PARAM_UNITS[] = {{"compressor.lookahead", "units:ms"}};

// Polyphony never gets a unit. Song-wide parameters follow the patch parameters in numbering, so
// param PATCH_PARAM_COUNT + 2 reads globalParams()[2]. The unit is found by a linear search on the
// parameter's name.
const char* unitOf(int param) {
    if (param == Patch::POLYPHONY) return nullptr;
    const ParamInfo& p =
        isSongWide(param) ? globalParams()[param - PATCH_PARAM_COUNT] : patchParams()[param];
    for (const ParamUnit& u : PARAM_UNITS) {
        if (std::string_view(p.name) == u.param) return u.unit;
    }
    return nullptr;
}

// Each choice becomes a scale point whose rdf:value is its index, and every line ends in " ;\n",
// which callers trim from the last one.
std::string scalePoints(std::span<const char* const> choices, const char* indent) {
    std::string t;
    for (size_t c = 0; c < choices.size(); ++c) {
        t += std::string(indent) + "lv2:scalePoint [ rdfs:label \"" + escaped(choices[c]) +
             "\" ; rdf:value " + std::to_string(c) + " ] ;\n";
    }
    return t;
}

// A patch parameter: hosts set it with patch:Set and the instrument reports its value the same way.
std::string parameter(int param, int value) {
    // The value passed in becomes lv2:default, and the minimum and maximum come from paramRange.
    // Only the scale-point labels are escaped.
    const ParamText text = paramText(param);
    const ParamRange range = paramRange(param);
    std::string t = uri(text.uri.c_str()) + "\n    a lv2:Parameter ;\n";
    t += "    rdfs:label \"" + text.label + "\" ;\n";
    t += "    lv2:symbol \"" + text.symbol + "\" ;\n";
    t += "    rdfs:range atom:Int ;\n";
    t += "    lv2:default " + std::to_string(value) + " ;\n";
    t += "    lv2:minimum " + std::to_string(range.low) + " ;\n";
    t += "    lv2:maximum " + std::to_string(range.high);
    if (const char* unit = unitOf(param)) t += std::string(" ;\n    units:unit ") + unit;
    // Ports' properties and groups are not for parameters; a menu is its scale points.
    if (!text.choices.empty()) {
        t += " ;\n" + scalePoints(text.choices, "    ");
        t.resize(t.size() - 3);  // the last " ;\n"
    }
    // On every path the last property is left unterminated, so " ." closes the resource and the
    // blank line separates it from the next.
    return t + " .\n\n";
}

// An integer enumeration port over 0..PROGRAM_COUNT-1, with one scale point per label. labels
// holds pointers into programs, which outlives this call.
std::string programPort(const std::vector<std::string>& programs) {
    std::string t = "[\n        a lv2:InputPort, lv2:ControlPort ;\n";
    t += "        lv2:index " + std::to_string(EDIT_PROGRAM) + " ;\n";
    t += "        lv2:symbol \"program\" ;\n        lv2:name \"edited program\" ;\n";
    t += "        rdfs:comment \"The program whose patch the parameters show and edit.\" ;\n";
    t += "        lv2:default 0 ;\n        lv2:minimum 0 ;\n";
    t += "        lv2:maximum " + std::to_string(PROGRAM_COUNT - 1) + " ;\n";
    t += "        pg:group " + uri(EDITED_GROUP_URI) + " ;\n";
    t += "        lv2:portProperty lv2:integer, lv2:enumeration ;\n";
    std::vector<const char*> labels;
    for (const std::string& p : programs) labels.push_back(p.c_str());
    t += scalePoints(labels, "        ");
    // Drops the last " ;\n" so the port's bracket closes directly. The caller joins ports with ",
    // ".
    t.resize(t.size() - 3);
    return t + "\n    ]";
}

// The resources come first: the two path parameters, the MIDI name terms, the bank source
// property, the edited group, every parameter, and the output group. Then comes the plugin, with
// its ports last.
std::string pluginTtl() {
    std::string t = PREFIXES;
    t += uri(BANK_FILE_URI) +
         "\n    a lv2:Parameter ;\n    rdfs:label \"bank file\" ;\n"
         "    rdfs:comment \"A song source (.toml) or song image whose patches, song-wide "
         "settings and speech texts replace the bank.\" ;\n    rdfs:range atom:Path .\n\n";
    t +=
        uri(EXPORT_FILE_URI) +
        "\n    a lv2:Parameter ;\n    rdfs:label \"save bank as\" ;\n"
        "    rdfs:comment \"Writes the edited bank as a song source (.toml); add a MIDI file to it "
        "to build a song.\" ;\n    rdfs:range atom:Path .\n\n";
    // MIDI name data, which some hosts read for program names.
    t += uri(MIDNAM_INTERFACE_URI) + "\n    a lv2:ExtensionData .\n\n" + uri(MIDNAM_UPDATE_URI) +
         "\n    a lv2:Feature .\n\n";
    t += uri(BANK_SOURCE_URI) +
         "\n    a rdf:Property ;\n    rdfs:label \"bank source\" ;\n"
         "    rdfs:comment \"The edited bank as song source text, as saved with a project.\" ;\n"
         "    rdfs:range atom:String .\n\n";
    t +=
        uri(EDITED_GROUP_URI) +
        "\n    a pg:Group ;\n    lv2:symbol \"program\" ;\n    rdfs:label \"Edited program\" .\n\n";
    // The defaults are what a new instance plays: the built-in bank's program 0.
    uint8_t defaults[PARAM_COUNT];
    // Fills one byte for each of the PARAM_COUNT parameters, and each byte becomes that
    // parameter's lv2:default.
    publishedDefaults(defaults);
    // Lists the two path parameters and then every parameter's URI. The bank source property is
    // described but left off this list.
    std::string writable = uri(BANK_FILE_URI) + ", " + uri(EXPORT_FILE_URI);
    for (int p = 0; p < PARAM_COUNT; ++p) {
        t += parameter(p, defaults[p]);
        writable += ",\n        " + uri(paramText(p).uri.c_str());
    }
    t += "<urn:kestrune:lv2:output>\n    a pg:StereoGroup, pg:OutputGroup ;\n"
         "    lv2:symbol \"output\" ;\n    rdfs:label \"Output\" .\n\n";
    // The resource's last property, pg:mainOutput, ends in " ;\n" so the lv2:port list can follow.
    t += uri(PLUGIN_URI) +
         "\n    a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n"
         "    doap:name \"Kestrune\" ;\n"
         "    doap:license <http://opensource.org/licenses/MIT> ;\n"
         "    doap:maintainer [ foaf:name \"The Kestrune developers\" ] ;\n"
         "    rdfs:comment \"A 64-voice synthesizer over 16 MIDI channels, with per-channel effect "
         "strips, song-wide reverb, delay and compressor, and a speaking sixteenth channel.\" ;\n"
         "    lv2:minorVersion 1 ;\n    lv2:microVersion 0 ;\n"
         "    lv2:requiredFeature urid:map ;\n"
         "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, log:log, state:mapPath, "
         "state:freePath, <" +
         std::string(MIDNAM_UPDATE_URI) +
         "> ;\n"
         "    lv2:extensionData state:interface, work:interface, <" +
         MIDNAM_INTERFACE_URI +
         "> ;\n"
         "    patch:writable " +
         writable +
         " ;\n"
         "    pg:mainOutput <urn:kestrune:lv2:output> ;\n";
    // The two atom ports, MIDI and messages in, messages out, are listed first. Each later port is
    // joined with ", [".
    t += "    lv2:port [\n"
         "        a lv2:InputPort, atom:AtomPort ;\n"
         "        atom:bufferType atom:Sequence ;\n"
         "        atom:supports midi:MidiEvent, patch:Message, time:Position ;\n"
         "        lv2:designation lv2:control ;\n"
         "        lv2:index " +
         std::to_string(CONTROL_IN) +
         " ;\n        lv2:symbol \"control\" ;\n        lv2:name \"MIDI in\"\n    ], [\n"
         "        a lv2:OutputPort, atom:AtomPort ;\n"
         "        atom:bufferType atom:Sequence ;\n"
         "        atom:supports patch:Message ;\n"
         "        lv2:designation lv2:control ;\n"
         // Room to report every parameter and a long bank path in one block.
         "        rsz:minimumSize " +
         std::to_string(NOTIFY_MINIMUM_BYTES) +
         " ;\n"
         "        lv2:index " +
         std::to_string(NOTIFY_OUT) +
         " ;\n        lv2:symbol \"notify\" ;\n        lv2:name \"Notify\"\n    ]";
    // Each side holds its symbol, its name and its designation. The port index is AUDIO_LEFT + s,
    // so the right channel is AUDIO_LEFT + 1.
    const char* sides[2][3] = {{"left", "Left", "pg:left"}, {"right", "Right", "pg:right"}};
    for (uint32_t s = 0; s < 2; ++s) {
        t += ", [\n        a lv2:OutputPort, lv2:AudioPort ;\n        lv2:index " +
             std::to_string(AUDIO_LEFT + s) + " ;\n        lv2:symbol \"" + sides[s][0] +
             "\" ;\n        lv2:name \"" + sides[s][1] +
             "\" ;\n        pg:group <urn:kestrune:lv2:output> ;\n        lv2:designation " +
             sides[s][2] + "\n    ]";
    }
    // The program port's scale points carry the built-in bank's names, as "12 marimba".
    t += ", " + programPort(programLabels());
    t += ", [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index " +
         std::to_string(PLAYER_RATE_PORT) +
         " ;\n        lv2:symbol \"playerRate\" ;\n"
         "        lv2:name \"render at the player's rate\" ;\n"
         "        rdfs:comment \"Renders at 44.1 kHz, as the player does, and resamples to the "
         "host's rate: the samples before resampling are the player's. Always on above 96 "
         "kHz.\" ;\n"
         "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n"
         "        lv2:portProperty lv2:integer, lv2:toggled\n    ], [\n"
         "        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index " +
         std::to_string(LATENCY_PORT) +
         " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"latency\" ;\n"
         "        lv2:designation lv2:latency ;\n        units:unit units:frame ;\n"
         "        lv2:minimum 0 ;\n        lv2:maximum 4096 ;\n"
         "        lv2:portProperty lv2:reportsLatency, lv2:integer\n    ]";
    // Closes the plugin resource started above.
    return t + " .\n";
}

// The binary name is placed into the IRI as given. The GM preset is declared here, with its body
// in presets.ttl.
std::string manifestTtl(const std::string& binary) {
    return std::string(PREFIXES) + "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n\n" +
           uri(PLUGIN_URI) + "\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
           "> ;\n    rdfs:seeAlso <kestrune.ttl> .\n\n" + uri(GM_PRESET_URI) +
           "\n    a pset:Preset ;\n    lv2:appliesTo " + uri(PLUGIN_URI) +
           " ;\n    rdfs:seeAlso <presets.ttl> .\n";
}

// The stream state is checked after close, so a file that would not open and a write that failed
// are reported alike.
bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "kestrune-lv2-describe: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong argument count exits with 2, keeping it apart from a write failure, which exits with
    // 1.
    if (argc != 3) {
        std::cerr << "usage: kestrune-lv2-describe BUNDLE_DIR BINARY_NAME\n";
        return 2;
    }
    const std::string dir = argv[1];
    // The && chain stops at the first failed write, so the files after it are not written.
    const bool ok = writeText(dir + "/manifest.ttl", manifestTtl(argv[2])) &&
                    writeText(dir + "/kestrune.ttl", pluginTtl()) &&
                    writeText(dir + "/presets.ttl", presetsTtl(PREFIXES));
    return ok ? 0 : 1;
}
