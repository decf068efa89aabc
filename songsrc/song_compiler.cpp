// Compiles a song source (a TOML manifest, usually naming a MIDI file) into a song image.
#include "songsrc/song_compiler.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "songsrc/file_io.h"
#include "songsrc/file_reference.h"
#include "songsrc/gm_arrange.h"
#include "songsrc/gm_bank.h"
#include "songsrc/midi_import.h"
#include "songsrc/midi_retime.h"
#include "songsrc/name_suggest.h"
#include "songsrc/param_table.h"
#include "songsrc/song_builder.h"
#include "songsrc/song_error.h"
#include "songsrc/source_names.h"
#include "songsrc/source_text.h"
#include "synth/core/patch.h"

namespace kestrune {

// Everything a song is made from, whether a manifest or the bank alone gave it.
struct SongSetup {
    // Used as the file name in errors and warnings, and as the manifest path when a MIDI reference
    // is resolved. When the song comes from a MIDI file alone, it equals midiPath.
    std::string path;  // the manifest, or the MIDI file without one
    // Stays 0 when no manifest names the file. checkPrograms reports missing patches at this line.
    int midiLine = 0;  // where the manifest names the MIDI file
    std::string midiPath;
    // Not owned. The caller's bytes must outlive assemble; PreparedSong::compile and
    // compileMidiBytesWithBank point it at their argument for exactly that call.
    const std::vector<uint8_t>* midiBytes = nullptr;  // read instead of midiPath when given
    MidiMapping mapping;
    bool gm = false;  // General MIDI: drum groups on their own channels with the bank's kits
    // Keyed by program number. The map keeps the keys in ascending order, and assemble relies on
    // that to find the lowest and highest programs when it fills the patch table.
    std::map<int, std::vector<uint8_t>> patches;
    // Indexed by drum group. An empty vector means the group has no kit, and placeKits then skips
    // that group with a warning.
    std::array<std::vector<uint8_t>, DRUM_GROUPS> kits;
    std::vector<uint8_t> globals;
    std::vector<std::string> speech;
    // Filled by compileMapping for every key of [song].channels, even one mapped to -1, so
    // assemble can warn about a named channel that has no notes.
    std::vector<std::pair<int, int>> namedChannels;  // MIDI channel, manifest line
};

namespace {

// Inclusive upper bound for program numbers, both in [[patch]] and in base.
constexpr int MAX_PROGRAM = 127;
// Inclusive upper bound for polyphony; the lower bound is 1.
constexpr int MAX_POLYPHONY = 64;
// Keeps the modulation count within the single byte written at Patch::MOD_COUNT.
constexpr int MAX_MOD_ENTRIES = 255;
// 16 << 20 is 16,777,216 bytes. It is checked on bank text and passed as the limit when a song
// file is read.
constexpr size_t MAX_SOURCE_BYTES = 16u << 20;

// Only feeds the did-you-mean hint for an unknown key inside a modulation entry.
constexpr const char* MOD_ENTRY_KEYS[] = {"source", "amount", "destination"};

// Carries the source path so every failure can name file and line. The fail helpers are
// [[noreturn]], so code after a failed check runs only when the check passed.
struct Source {
    std::string path;

    // The toml++ node keeps the position where it began; its line is the one reported.
    int line(const toml::node& n) const { return static_cast<int>(n.source().begin.line); }
    [[noreturn]] void fail(const toml::node& n, const std::string& what) const {
        failAt(path, line(n), what);
    }
    // For errors about a key name rather than its value, the key's own line is used; this matters
    // when a key and its value sit on different lines.
    [[noreturn]] void failKey(const toml::key& k, const std::string& what) const {
        failAt(path, static_cast<int>(k.source().begin.line), what);
    }

    // Both bounds are inclusive. For example, with name amount, lo 0 and hi 127, a value of 200
    // fails with "value out of range: amount = 200 (allowed 0 to 127)".
    int64_t integer(const toml::node& n, const std::string& name, int64_t lo, int64_t hi) const {
        // Only an integer node is read as one: converting a float such as 1e28 is undefined.
        if (!n.is_integer()) fail(n, name + " must be a whole number");
        const int64_t v = n.as_integer()->get();
        if (v < lo || v > hi) {
            fail(n, "value out of range: " + name + " = " + std::to_string(v) + " (allowed " +
                        std::to_string(lo) + " to " + std::to_string(hi) + ")");
        }
        return v;
    }

    // Rejects a non-string with "<name> must be a string" and otherwise copies out the string's
    // value.
    std::string text(const toml::node& n, const std::string& name) const {
        if (!n.is_string()) fail(n, name + " must be a string");
        return n.as_string()->get();
    }

    // A parameter value: a number in range, a choice name, or true/false for a switch.
    uint8_t paramValue(const toml::node& n, const ParamInfo& p) const {
        // A string is looked up as a choice only when the parameter has choices. For any other
        // parameter a string falls through to integer() and fails there as "must be a whole
        // number".
        if (n.is_string() && !p.choices.empty()) {
            const std::string s = n.as_string()->get();
            const int v = findChoice(p, s);
            if (v < 0) {
                std::string names;
                // Joins the choice names with ", " so the error can list every valid name.
                for (const char* c : p.choices) names += std::string(names.empty() ? "" : ", ") + c;
                fail(n, "unknown value \"" + s + "\" for " + p.name + didYouMean(s, p.choices) +
                            " (one of " + names + ")");
            }
            return static_cast<uint8_t>(v);
        }
        // Booleans are accepted only for two-valued parameters (maxValue 1). A boolean given for
        // any other parameter reaches integer() and is rejected.
        if (n.is_boolean() && p.maxValue == 1) return n.as_boolean()->get() ? 1 : 0;
        // Range 0 to maxValue, inclusive.
        return static_cast<uint8_t>(integer(n, p.name, 0, p.maxValue));
    }
};

// Visits the leaves of a table as dotted names ("osc1.mode"), in source order.
template <typename Visit>
void forEachLeaf(const toml::table& table, const std::string& prefix, Visit&& visit) {
    // Inner tables recurse with the name extended by a dot, so [osc1] mode = ... visits
    // "osc1.mode". Arrays are not tables, so they reach visit as single leaves.
    for (auto&& [key, node] : table) {
        const std::string name = prefix + std::string(key.str());
        if (const toml::table* inner = node.as_table()) {
            forEachLeaf(*inner, name + ".", visit);
        } else {
            visit(name, key, node);
        }
    }
}

// Produces one byte per table entry, in table order. This is why a parameter's index from
// findParam can be used directly as its byte position.
std::vector<uint8_t> defaults(std::span<const ParamInfo> table) {
    std::vector<uint8_t> bytes;
    for (const ParamInfo& p : table) bytes.push_back(p.defaultValue);
    return bytes;
}

// The General MIDI bank's patch of a program, or its kit of a drum group; empty when it has none.
std::vector<uint8_t> bankPatch(int id, bool drum);

// What `base` names: a program of the General MIDI bank (38 or "gm:38"), or for a drum kit the
// bank's kit of a group ("gm:snare").
std::vector<uint8_t> basePatch(const Source& src, const toml::node& n, bool drum) {
    // The bank-name prefix is optional and stripped before parsing, so 38, "38" and "gm:38" all
    // give program 38.
    const std::string prefix = std::string(GM_BANK_NAME) + ":";
    const std::string form = drum ? "a drum group of the General MIDI bank, such as \"gm:snare\""
                                  : "a program of the General MIDI bank, such as 38 or \"gm:38\"";
    int id = -1;
    // An integer is accepted only for programs. For a drum kit an integer leaves id at -1, and the
    // check below fails with the drum form of the message.
    if (!drum && n.is_integer()) {
        id = static_cast<int>(src.integer(n, "base", 0, MAX_PROGRAM));
    } else if (n.is_string()) {
        std::string name = n.as_string()->get();
        if (name.starts_with(prefix)) name = name.substr(prefix.size());
        if (drum) {
            id = findDrumGroup(name);
        } else if (!name.empty() && name.size() <= 3 &&
                   std::all_of(name.begin(), name.end(),
                               [](unsigned char c) { return std::isdigit(c) != 0; })) {
            id = std::stoi(name);
        }
        // Also applies to a drum group index. findDrumGroup's not-found result is negative and
        // already makes the base fail.
        if (id > MAX_PROGRAM) id = -1;
    }
    if (id < 0) src.fail(n, "base must name " + form);
    // The name may be valid yet absent from the bank, in which case the copy comes back empty.
    std::vector<uint8_t> bytes = bankPatch(id, drum);
    if (bytes.empty()) {
        src.fail(n, drum ? "the General MIDI bank has no kit for this group"
                         : "the General MIDI bank has no patch for program " + std::to_string(id));
    }
    return bytes;
}

// A [[patch]] names its program; a [[drum]] kit names its drum group, returned in program. With
// `base` it starts from a bank patch: its keys override single parameters, and its modulation
// entries come after the base's (which route the MIDI controllers).
std::vector<uint8_t> compilePatch(const Source& src, const toml::table& t, int& program,
                                  bool drum = false) {
    // Every parameter starts at its default, followed by the default polyphony and a zero. The
    // modulation count written later at Patch::MOD_COUNT replaces that zero's meaning.
    std::vector<uint8_t> bytes = defaults(patchParams());
    bytes.push_back(DEFAULT_POLYPHONY);
    bytes.push_back(0);
    const char* const idKey = drum ? "group" : "program";
    // The program or group is read before the other keys, so program is set even when the table
    // lists it last.
    const toml::node* idNode = t.get(idKey);
    if (drum) {
        if (idNode == nullptr)
            src.fail(t, std::string("a drum kit needs a group (") + DRUM_GROUP_LIST + ")");
        const std::string group = src.text(*idNode, "group");
        // For drums, program carries the drum group index. readPatches later turns that index into
        // its own slot number.
        program = findDrumGroup(group);
        if (program < 0) {
            src.fail(*idNode, "unknown drum group \"" + group + "\"" +
                                  didYouMean(group, drumGroupNames()) + " (one of " +
                                  DRUM_GROUP_LIST + ")");
        }
    } else {
        if (idNode == nullptr) src.fail(t, "a patch needs a program number");
        program = static_cast<int>(src.integer(*idNode, "program", 0, MAX_PROGRAM));
    }
    std::vector<uint8_t> mods;
    // base is applied before the key loop, whatever its position in the table. Because of this,
    // parameter keys and mod entries always override or extend the base and are never overwritten
    // by it.
    if (const toml::node* base = t.get("base")) {
        bytes = basePatch(src, *base, drum);
        // Splits the base patch: everything after the header is its modulation entries. New
        // entries are appended after these; the header keeps the base's parameter values and
        // polyphony.
        mods.assign(bytes.begin() + PATCH_HEADER_BYTES, bytes.end());
        bytes.resize(PATCH_HEADER_BYTES);
    }
    for (auto&& [key, node] : t) {
        const std::string_view k = key.str();
        // Both keys were handled above, so the loop skips them.
        if (k == idKey || k == "base") continue;
        if (k == "name") {
            // name is type-checked but not stored in the patch bytes.
            src.text(node, "name");
        } else if (k == "polyphony") {
            bytes[Patch::POLYPHONY] =
                static_cast<uint8_t>(src.integer(node, "polyphony", 1, MAX_POLYPHONY));
        } else if (k == "mod") {
            const toml::array* list = node.as_array();
            if (list == nullptr) src.fail(node, "mod must be a list of modulation entries");
            // This early check sees only this list. The check after the loop also counts the
            // entries inherited from base.
            if (list->size() > MAX_MOD_ENTRIES)
                src.fail(node, "a patch holds at most 255 modulation entries");
            for (const toml::node& entry : *list) {
                const toml::table* e = entry.as_table();
                if (e == nullptr)
                    src.fail(entry, "a modulation entry is a table {source, amount, destination}");
                // amount defaults to 64 when the entry omits it. source and destination have no
                // default and must be given.
                uint8_t source = 0, amount = 64, destination = 0;
                bool haveSource = false, haveDestination = false;
                for (auto&& [ek, ev] : *e) {
                    if (ek.str() == "source") {
                        const std::string s = src.text(ev, "source");
                        const int v = findModSource(s);
                        if (v < 0) {
                            src.fail(ev, "unknown modulation source \"" + s + "\"" +
                                             didYouMean(s, modSourceNames()));
                        }
                        source = static_cast<uint8_t>(v);
                        haveSource = true;
                    } else if (ek.str() == "amount") {
                        amount = static_cast<uint8_t>(src.integer(ev, "amount", 0, 127));
                    } else if (ek.str() == "destination") {
                        const std::string d = src.text(ev, "destination");
                        const int v = findParam(patchParams(), d);
                        if (v < 0)
                            src.fail(ev, "unknown parameter \"" + d +
                                             "\" as modulation destination" +
                                             didYouMean(d, paramNames(patchParams())));
                        destination = static_cast<uint8_t>(v);
                        haveDestination = true;
                    } else {
                        src.failKey(ek, "unknown key \"" + std::string(ek.str()) + "\"" +
                                            didYouMean(ek.str(), MOD_ENTRY_KEYS) +
                                            " in a modulation entry");
                    }
                }
                // Both keys are required. A repeated key inside one inline table is a TOML parse
                // error, so each appears once at most.
                if (!haveSource || !haveDestination) {
                    src.fail(entry, "a modulation entry needs a source and a destination");
                }
                // Each entry takes three bytes in the order source, amount, destination.
                mods.insert(mods.end(), {source, amount, destination});
            }
        } else {
            // Any other key is a parameter. A subtable is flattened to dotted names, and a plain
            // key is used as the name itself.
            const toml::table* inner = node.as_table();
            auto set = [&](const std::string& name, const toml::key& nk, const toml::node& value) {
                const int index = findParam(patchParams(), name);
                if (index < 0) {
                    std::vector<std::string_view> known = paramNames(patchParams());
                    // The suggestion list also includes the patch's own keys, so a misspelt
                    // "polyphny" can still be suggested as "polyphony".
                    known.insert(known.end(), {idKey, "name", "polyphony", "mod", "base"});
                    src.failKey(nk, "unknown parameter \"" + name + "\"" + didYouMean(name, known));
                }
                // findParam's index is the byte position, because the bytes were built from
                // patchParams() in table order.
                bytes[index] = src.paramValue(value, patchParams()[index]);
            };
            if (inner != nullptr) {
                forEachLeaf(*inner, std::string(k) + ".", set);
            } else {
                set(std::string(k), key, node);
            }
        }
    }
    // Counts inherited plus new entries. For example, a base with 10 entries plus 246 listed
    // entries gives 256, which fails below.
    const size_t entries = mods.size() / Patch::MOD_ENTRY_BYTES;
    if (entries > MAX_MOD_ENTRIES) src.fail(t, "a patch holds at most 255 modulation entries");
    // The count fits in one byte because of the check just above.
    bytes[Patch::MOD_COUNT] = static_cast<uint8_t>(entries);
    bytes.insert(bytes.end(), mods.begin(), mods.end());
    return bytes;
}

// Starts from base (the defaults when empty) and sets what t names.
std::vector<uint8_t> compileGlobals(const Source& src, const toml::table* t,
                                    std::vector<uint8_t> base = {}) {
    // Taken by value. An empty base means the defaults; prepareSource passes the bank's globals
    // when a bank was loaded, so the manifest's [globals] override the bank's.
    std::vector<uint8_t> bytes = base.empty() ? defaults(globalParams()) : std::move(base);
    if (t == nullptr) return bytes;
    // The prefix is empty, so top-level keys are plain names and subtables give dotted names.
    forEachLeaf(*t, "",
                [&](const std::string& name, const toml::key& key, const toml::node& value) {
                    const int index = findParam(globalParams(), name);
                    if (index < 0) {
                        src.failKey(key, "unknown global parameter \"" + name + "\"" +
                                             didYouMean(name, paramNames(globalParams())));
                    }
                    bytes[index] = src.paramValue(value, globalParams()[index]);
                });
    return bytes;
}

// Returns an empty list when [song] has no speech key.
std::vector<std::string> compileSpeech(const Source& src, const toml::node* n) {
    std::vector<std::string> texts;
    if (n == nullptr) return texts;
    const toml::array* list = n->as_array();
    if (list == nullptr) src.fail(*n, "speech must be a list of phoneme texts");
    if (list->size() > MAX_SPEECH_TEXTS) src.fail(*n, "at most 256 speech texts fit in a song");
    // Tracks the block size as it grows: 4 bytes, plus 4 per text, plus each text's length and one
    // more byte. For example, the texts "AB" and "C" give 4 + 8 + 3 + 2 = 17.
    size_t blockBytes = 4 + 4 * list->size();
    for (const toml::node& item : *list) {
        const std::string text = src.text(item, "a speech text");
        for (const char c : text) {
            // Rejects control characters, including NUL. Whether char is signed or not, a byte of
            // 0x80 or above fails one of the two comparisons.
            if (c < 0x20 || c > 0x7E)
                src.fail(item, "a speech text holds only printable ASCII characters");
        }
        blockBytes += text.size() + 1;
        // Checked after each text, so the error points at the first text that pushes the block
        // past its limit.
        if (blockBytes > MAX_SPEECH_BLOCK_SIZE) {
            src.fail(item, "speech text is too long: the texts need " + std::to_string(blockBytes) +
                               " bytes or more, at most " + std::to_string(MAX_SPEECH_BLOCK_SIZE) +
                               " fit");
        }
        texts.push_back(text);
    }
    return texts;
}

// mapping comes in by value, starting from the caller's copy, so fields set earlier (such as
// gmControllers from loadBank) survive.
MidiMapping compileMapping(const Source& src, const toml::table& song, MidiMapping mapping,
                           std::vector<std::pair<int, int>>& namedChannels) {
    // Each key must be a decimal number below count, and each value must lie within lo to hi,
    // inclusive. store receives from, to and the key's line.
    auto readMap = [&](const char* key, int count, int lo, int hi, auto&& store) {
        const toml::node* n = song.get(key);
        if (n == nullptr) return;
        const toml::table* t = n->as_table();
        if (t == nullptr) src.fail(*n, std::string(key) + " must be a table of number = number");
        for (auto&& [k, v] : *t) {
            int from = -1;
            const std::string ks(k.str());
            // At most three digits, so std::stoi cannot overflow. Leading zeros are allowed: "007"
            // reads as 7. For example, "16" under channels fails as not a number from 0 to 15.
            if (!ks.empty() && ks.size() <= 3 &&
                std::all_of(ks.begin(), ks.end(),
                            [](unsigned char ch) { return std::isdigit(ch) != 0; })) {
                from = std::stoi(ks);
            }
            if (from < 0 || from >= count) {
                src.failKey(k, std::string(key) + ": \"" + ks + "\" is not a number from 0 to " +
                                   std::to_string(count - 1));
            }
            store(from, static_cast<int>(src.integer(v, std::string(key) + "." + ks, lo, hi)),
                  static_cast<int>(k.source().begin.line));
        }
    };
    // A channel mapped to -1 is left out; a controller mapped to 0 is left out.
    readMap("channels", 16, -1, 15, [&](int from, int to, int line) {
        // -1 is allowed here and marks the MIDI channel as left out.
        mapping.channel[from] = to;
        namedChannels.emplace_back(from, line);
    });
    // Maps MIDI controllers 0 to 127 onto 0 to 7.
    readMap("controllers", 128, 0, 7,
            [&](int from, int to, int) { mapping.controller[from] = to; });
    return mapping;
}

// where is appended to the message to say which table held the unknown key. An empty string is
// passed for the top level.
void checkKeys(const Source& src, const toml::table& t,
               std::initializer_list<std::string_view> allowed, const std::string& where) {
    for (auto&& [k, v] : t) {
        if (std::find(allowed.begin(), allowed.end(), k.str()) == allowed.end()) {
            src.failKey(k, "unknown key \"" + std::string(k.str()) + "\"" +
                               didYouMean(k.str(), std::span<const std::string_view>(
                                                       allowed.begin(), allowed.size())) +
                               where);
        }
    }
}

// Programs a channel plays: program 0 until its first program change, then each change.
// Names every program without a patch at once, each with where it is first needed.
void checkPrograms(const std::string& path, int line, const SongDescription& song,
                   const std::map<int, std::vector<uint8_t>>& patches, bool gm) {
    // Keyed by program, so each missing program is named once, at its first need in channel order,
    // and the final list is in ascending program order.
    std::map<int, std::string> missing;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        const ChannelEvents& ch = song.channels[c];
        // A channel without notes does not count, and neither do its program changes.
        if (ch.notes.empty()) continue;
        auto need = [&](int program, uint32_t tick, bool implicit) {
            if (patches.count(program) != 0 || missing.count(program) != 0) return;
            missing[program] = "program " + std::to_string(program) + " (channel " +
                               std::to_string(c + 1) + ", tick " + std::to_string(tick) +
                               (implicit ? ", before any program change" : "") + ")";
        };
        uint32_t firstNote = ch.notes.front().tick;
        // The earliest tick is computed directly rather than taken from list order, because the
        // events have not been sorted yet.
        for (const NoteEvent& e : ch.notes) firstNote = std::min(firstNote, e.tick);
        uint32_t firstProgram = UINT32_MAX;
        for (const ValueEvent& e : ch.programs) firstProgram = std::min(firstProgram, e.tick);
        // Program 0 plays first unless some program change comes at or before the first note. For
        // example, a first note at tick 0 and the first change at tick 96 make program 0 needed at
        // tick 0.
        if (firstProgram > firstNote) need(0, firstNote, true);
        // Masked to 7 bits so the program number lies within 0 to 127.
        for (const ValueEvent& e : ch.programs) need(e.value & 0x7F, e.tick, false);
    }
    if (missing.empty()) return;
    std::string list;
    for (const auto& [program, where] : missing) list += (list.empty() ? "" : ", ") + where;
    failAt(path, line,
           (missing.size() == 1 ? "no patch for " : "no patches for ") + list +
               (gm ? std::string()
                   : "; write a [[patch]] for each, or set bank = \"gm\" in [song] to take "
                     "the General MIDI bank's"));
}

// Each entry replaces what setup holds for its program or group (the bank's, if loaded).
void readPatches(const Source& src, const toml::table& root, SongSetup& setup) {
    // Holds the slots filled by this source only. A bank entry can therefore be replaced once, but
    // two entries for the same program or group in one source fail.
    std::set<int> seen;
    auto read = [&](const char* key, bool drum) {
        const toml::node* list = root.get(key);
        if (list == nullptr) return;
        const std::string form = std::string("[[") + key + "]] tables";
        const toml::array* a = list->as_array();
        if (a == nullptr)
            src.fail(*list,
                     std::string(drum ? "drum kits" : "patches") + " are written as " + form);
        for (const toml::node& n : *a) {
            const toml::table* t = n.as_table();
            if (t == nullptr) src.fail(n, "patches are written as " + form);
            int id = 0;
            std::vector<uint8_t> bytes = compilePatch(src, *t, id, drum);
            // Drum group g takes slot -1 - g, so groups and programs never collide: group 0 is -1
            // and group 3 is -4.
            const int slot = drum ? -1 - id : id;
            if (!seen.insert(slot).second) {
                src.fail(n, drum ? "drum group " + std::string(drumGroupName(DrumGroup(id))) +
                                       " has two kits"
                                 : "program " + std::to_string(id) + " has two patches");
            }
            (drum ? setup.kits[id] : setup.patches[id]) = std::move(bytes);
        }
    };
    // Patches are read before drum kits, so an error in a [[patch]] is reported first.
    read("patch", false);
    read("drum", true);
}

// The bank's text is fixed at build time, so each process compiles it once.
const SongSetup& builtInBank() {
    // A function-local static, initialised once per process on first use. Later calls return the
    // same compiled bank.
    static const SongSetup bank = [] {
        SongSetup b;
        const Source src{"built-in bank gm.toml"};
        toml::table root;
        try {
            // Parse errors are reported against the built-in name at the line toml++ gives.
            root = toml::parse(gmBankText(), src.path);
        } catch (const toml::parse_error& e) {
            failAt(src.path, static_cast<int>(e.source().begin.line), std::string(e.description()));
        }
        const toml::node* globals = root.get("globals");
        b.globals = compileGlobals(src, globals ? globals->as_table() : nullptr);
        readPatches(src, root, b);
        return b;
    }();
    return bank;
}

// Returns a copy, so the caller may change it without touching the shared bank.
std::vector<uint8_t> bankPatch(int id, bool drum) {
    const SongSetup& bank = builtInBank();
    // id comes from findDrumGroup, which already rejected unknown groups. An empty kit yields an
    // empty vector.
    if (drum) return bank.kits[static_cast<size_t>(id)];
    const auto found = bank.patches.find(id);
    return found == bank.patches.end() ? std::vector<uint8_t>{} : found->second;
}

// Overwrites globals, patches and kits wholesale. prepareSource therefore calls it before reading
// [globals] and the patches, so that the manifest's values win.
void loadBank(SongSetup& setup) {
    const SongSetup& bank = builtInBank();
    setup.globals = bank.globals;
    setup.patches = bank.patches;
    setup.kits = bank.kits;
    setup.gm = true;
    // Set before compileMapping runs, so it is carried in the mapping that compileMapping returns.
    setup.mapping.gmControllers = true;
}

// Gives every drum group's channel its kit under a program number no other channel selects.
void placeKits(SongSetup& setup, SongDescription& desc, const DrumChannels& drums,
               CompiledSong& out) {
    // Marks every program some channel with notes selects, so a kit never takes a number already
    // in use.
    std::array<bool, 128> used{};
    for (const ChannelEvents& ch : desc.channels) {
        if (ch.notes.empty()) continue;
        uint32_t firstNote = UINT32_MAX, firstProgram = UINT32_MAX;
        for (const NoteEvent& e : ch.notes) firstNote = std::min(firstNote, e.tick);
        for (const ValueEvent& e : ch.programs) {
            used[e.value & 0x7F] = true;
            firstProgram = std::min(firstProgram, e.tick);
        }
        // Uses the same rule as checkPrograms: a channel whose first note comes before any program
        // change plays program 0.
        if (firstProgram > firstNote) used[0] = true;
    }
    // A channel shared by several groups plays the kit of the first.
    std::array<bool, CHANNEL_COUNT> done{};
    // Kits take free numbers from 127 downward. For example, if the channels use 0 and 127, the
    // first kit gets 126 and the next gets 125.
    int next = 127;
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        const int c = drums[g];
        // A group with no channel (negative) is skipped. A channel already given a kit is skipped
        // too.
        if (c < 0 || done[c]) continue;
        done[c] = true;
        while (next >= 0 && used[next]) --next;
        // A group without a kit is skipped with the same warning, and in that case the number
        // found is not used up.
        if (next < 0 || setup.kits[g].empty()) {
            out.warnings.push_back(setup.midiPath + ": no program number is free for the " +
                                   drumGroupName(DrumGroup(g)) + " kit");
            continue;
        }
        used[next] = true;
        // The kit becomes an ordinary patch, so checkPrograms and the patch table both see it.
        setup.patches[next] = setup.kits[g];
        out.drumPrograms.emplace_back(next, drumGroupName(DrumGroup(g)));
        // Replaces all of the channel's program changes with one at tick 0, so the kit plays
        // throughout.
        desc.channels[c].programs.assign(1, ValueEvent{0, static_cast<uint8_t>(next)});
    }
}

// Takes setup by non-const reference because placeKits and setBendStep change its patches. Callers
// that reuse a setup pass a copy.
CompiledSong assemble(SongSetup& setup) {
    CompiledSong out;
    SongDescription desc;
    desc.speechTexts = setup.speech;
    desc.globalParams = setup.globals;

    // A bank (a source without midi) has no notes; its image keeps the builder's timing.
    const bool hasMidi = !setup.midiPath.empty();
    MidiSong midi;
    // When there is no MIDI file, the builder's default ticks per quarter note are kept.
    midi.ticksPerQuarter = desc.ticksPerQuarter;
    if (hasMidi) {
        midi = setup.midiBytes ? importMidiBytes(*setup.midiBytes, setup.midiPath, setup.mapping)
                               : importMidi(setup.midiPath, setup.mapping);
    }
    // Errors from the image builder are reported against the MIDI file, or against the source for
    // a bank.
    const std::string& notesFile = hasMidi ? setup.midiPath : setup.path;
    // Import warnings come first in the output, ahead of every warning added below.
    out.warnings = std::move(midi.warnings);
    if (midi.bendStep != BEND_STEP_DEFAULT) {
        // Changes every patch, the bank's included, but only when the MIDI file asked for a bend
        // step other than the default.
        for (auto& [program, patch] : setup.patches) setBendStep(patch, midi.bendStep);
    }
    for (const auto& [channel, line] : setup.namedChannels) {
        // The warning needs MIDI data. Without it, a bank with channel mappings produces no
        // warning.
        if (hasMidi && midi.notesPerMidiChannel[channel] == 0) {
            out.warnings.push_back(setup.path + ":" + std::to_string(line) + ": channels names " +
                                   "MIDI channel " + std::to_string(channel) +
                                   ", which has no notes in " + setup.midiPath);
        }
    }
    if (midi.ticksPerQuarter > MAX_TICKS_PER_QUARTER) {
        failAt(setup.midiPath, 0,
               "ticks per quarter note above " + std::to_string(MAX_TICKS_PER_QUARTER));
    }
    for (const TempoEvent& t : midi.timing) {
        // Zero is rejected, as is anything above the maximum; the range is 1 to
        // MAX_MICROS_PER_QUARTER.
        if (t.microsPerQuarter == 0 || t.microsPerQuarter > MAX_MICROS_PER_QUARTER) {
            failAt(setup.midiPath, 0,
                   "tempo of " + std::to_string(t.microsPerQuarter) + " us per quarter at tick " +
                       std::to_string(t.tick) + " is outside 1 to " +
                       std::to_string(MAX_MICROS_PER_QUARTER));
        }
    }
    // Songs with their own patches keep the file's ticks, so that their renders stay as they were.
    if (hasMidi && setup.gm) retimeToSampleGrid(midi, setup.midiPath);
    desc.ticksPerQuarter = midi.ticksPerQuarter;
    desc.tempo = std::move(midi.timing);
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        ChannelEvents& ch = midi.channels[c];
        size_t others = ch.programs.size() + ch.bends.size();
        for (const auto& list : ch.controllers) others += list.size();
        // The builder refuses a channel that has events but no notes, so such a channel is cleared
        // here with a warning instead.
        if (ch.notes.empty() && others > 0) {
            out.warnings.push_back(setup.midiPath + ": channel " + std::to_string(c + 1) +
                                   " has no notes, so its " + std::to_string(others) +
                                   " other events are left out");
            ch = ChannelEvents{};
        }
        desc.channels[c] = std::move(ch);
    }
    if (desc.speechTexts.empty()) moveSpeechChannel(desc.channels, setup.midiPath, out.warnings);
    // Drum splitting runs only for bank songs with MIDI, and only when the General MIDI drum
    // channel is not mapped to -1.
    if (hasMidi && setup.gm && setup.mapping.channel[GM_DRUM_CHANNEL] >= 0) {
        const int drumChannel = setup.mapping.channel[GM_DRUM_CHANNEL];
        // Counted before splitDrums and placeKits, because placeKits later replaces these changes
        // with a single kit selection.
        const size_t kitChanges = desc.channels[drumChannel].programs.size();
        const DrumChannels drums =
            splitDrums(desc.channels, drumChannel, setup.midiPath, out.warnings);
        if (kitChanges > 0) {
            out.warnings.push_back(setup.midiPath + ": " + std::to_string(kitChanges) +
                                   " drum kit changes on MIDI channel 10 left out (one kit "
                                   "plays throughout)");
        }
        placeKits(setup, desc, drums, out);
    }
    // Runs after placeKits, so the kit programs added there count as having patches.
    checkPrograms(setup.path, setup.midiLine, desc, setup.patches, setup.gm);

    // Channels without notes still read program 0's patch every frame, and every table entry
    // must lead to a whole patch: programs without one get a copy of the first patch.
    for (const auto& [program, patch] : setup.patches) out.ownPatches.push_back(program);
    // rbegin requires a non-empty map; prepareSource rejects a song without patches. The table
    // runs from 0 to the highest program. For example, patches for 3 and 7 give 8 entries, and
    // programs 0 to 2 and 4 to 6 get program 3's patch.
    const int entries = setup.patches.rbegin()->first + 1;
    const std::vector<uint8_t>& first = setup.patches.begin()->second;
    for (int p = 0; p < entries; ++p) {
        const auto it = setup.patches.find(p);
        desc.patches.push_back(it == setup.patches.end() ? first : it->second);
    }

    std::string error;
    if (!buildImage(desc, out.image, &error)) failAt(notesFile, 0, error);
    return out;
}

// bankOnly: text with no file behind it, so nothing anchors a path it names.
SongSetup prepareSource(std::string_view text, const std::string& path, bool bankOnly,
                        FileReferences references) {
    // Parses and validates the whole manifest and produces the setup that assemble consumes. It
    // reads no MIDI data.
    const Source src{path};
    const toml::table root = parseSourceText(text, path);
    // The top level may hold only song, globals, patch and drum.
    checkKeys(src, root, {"song", "globals", "patch", "drum"}, "");
    const toml::table* song = root["song"].as_table();
    if (song == nullptr) failAt(path, 0, "the [song] table is missing");
    checkKeys(src, *song, {"title", "author", "midi", "bank", "channels", "controllers", "speech"},
              " in [song]");
    // Without midi the source is a bank: patches, globals and speech, and no notes.
    const toml::node* midiNode = song->get("midi");

    SongSetup setup;
    setup.path = path;
    if (midiNode != nullptr && bankOnly)
        src.fail(*midiNode, "a bank names no MIDI file: remove midi from [song]");
    if (midiNode != nullptr) {
        setup.midiLine = src.line(*midiNode);
        // The MIDI path is resolved relative to the manifest, under the references policy.
        setup.midiPath =
            resolveReference(path, setup.midiLine, src.text(*midiNode, "midi"), references);
    }
    if (const toml::node* bank = song->get("bank")) {
        const std::string name = src.text(*bank, "bank");
        // Only the built-in bank's name is accepted.
        if (name != GM_BANK_NAME)
            src.fail(*bank, "unknown bank \"" + name + "\" (the built-in bank is \"gm\")");
        // Mapping controllers together with the bank is refused.
        if (const toml::node* c = song->get("controllers")) {
            src.fail(*c,
                     "controllers cannot be mapped with bank = \"gm\": the bank's patches "
                     "read volume, expression, pan and modulation wheel themselves");
        }
        loadBank(setup);
    } else if (const toml::node* drum = root.get("drum")) {
        src.fail(*drum, "[[drum]] kits play only with bank = \"gm\", which splits the drums");
    }
    setup.mapping = compileMapping(src, *song, setup.mapping, setup.namedChannels);
    setup.speech = compileSpeech(src, song->get("speech"));
    const toml::node* globalsNode = root.get("globals");
    if (globalsNode != nullptr && !globalsNode->is_table())
        src.fail(*globalsNode, "globals must be a table");
    // Without a bank, setup.globals is still empty here, so compileGlobals starts from the
    // defaults.
    setup.globals = compileGlobals(src, globalsNode ? globalsNode->as_table() : nullptr,
                                   std::move(setup.globals));
    readPatches(src, root, setup);
    // This check also guarantees that assemble's patch table has at least one entry.
    if (setup.patches.empty()) {
        failAt(path, 0,
               "the song has no [[patch]]; write one for each program it plays, or set "
               "bank = \"gm\" in [song] to take the General MIDI bank's");
    }
    return setup;
}

CompiledSong compileSource(std::string_view text, const std::string& path, bool bankOnly,
                           FileReferences references) {
    SongSetup setup = prepareSource(text, path, bankOnly, references);
    return assemble(setup);
}

}  // namespace

CompiledSong compileSongText(std::string_view text, const std::string& path,
                             FileReferences references) {
    return compileSource(text, path, false, references);
}

CompiledSong compileBankText(std::string_view text, const std::string& name) {
    // The size limit is checked here on the text itself. compileSongFile limits the file read
    // instead.
    if (text.size() > MAX_SOURCE_BYTES)
        failAt(name, 0, "text is larger than " + std::to_string(MAX_SOURCE_BYTES) + " bytes");
    // A bank may name no files, so references are refused.
    return compileSource(text, name, true, FileReferences::Refused);
}

// With no manifest, the MIDI path doubles as the source path and midiLine stays 0.
CompiledSong compileMidiWithBank(const std::string& midiPath) {
    SongSetup setup;
    setup.path = midiPath;
    setup.midiPath = midiPath;
    loadBank(setup);
    return assemble(setup);
}

std::array<std::vector<uint8_t>, DRUM_GROUPS> gmDrumKits() {
    return builtInBank().kits;
}

// Only a pointer to bytes is stored, and it is used within the assemble call.
CompiledSong compileMidiBytesWithBank(const std::vector<uint8_t>& bytes, const std::string& name) {
    SongSetup setup;
    setup.path = name;
    setup.midiPath = name;
    setup.midiBytes = &bytes;
    loadBank(setup);
    return assemble(setup);
}

// The setup is shared, read-only, between copies of a PreparedSong.
PreparedSong::PreparedSong(std::shared_ptr<const SongSetup> setup) : setup_(std::move(setup)) {}

PreparedSong PreparedSong::fromText(std::string_view text, const std::string& path) {
    // Each compile brings the MIDI bytes: the name is only shown, never opened.
    SongSetup setup = prepareSource(text, path, false, FileReferences::Anywhere);
    // A prepared song must name MIDI, because compile always supplies MIDI bytes.
    if (setup.midiPath.empty()) failAt(path, 0, "the [song] table names no midi file");
    return PreparedSong(std::make_shared<const SongSetup>(std::move(setup)));
}

// name is only shown in messages. Every compile supplies its own bytes.
PreparedSong PreparedSong::withBank(const std::string& name) {
    SongSetup setup;
    setup.path = name;
    setup.midiPath = name;
    loadBank(setup);
    return PreparedSong(std::make_shared<const SongSetup>(std::move(setup)));
}

CompiledSong PreparedSong::compile(const std::vector<uint8_t>& midiBytes) const {
    // Placing the drum kits adds patches, so each file starts from its own copy.
    SongSetup setup = *setup_;
    // Points at the caller's bytes, which must stay alive until assemble returns.
    setup.midiBytes = &midiBytes;
    return assemble(setup);
}

CompiledSong compileSongFile(const std::string& path) {
    // The read is bounded by MAX_SOURCE_BYTES. Names inside the file may refer to any path.
    const std::vector<uint8_t> bytes = readWholeFile(path, MAX_SOURCE_BYTES);
    return compileSongText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path,
        FileReferences::Anywhere);
}

}  // namespace kestrune
