// A small LV2 host on lilv for the instrument's tests.
#include "plugin/lv2_host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plugin/parameters.h"
#include "plugin/port_layout.h"

namespace kestrune::test {

namespace {
// Both atom buffers hold this many 64-bit words, 8192 × 8 = 65536 bytes each; keeping them as
// uint64_t keeps the atoms 8-byte aligned.
constexpr size_t ATOM_BUFFER_WORDS = 8192;
}

// Static C callbacks handed to the plugin through LV2 features; each casts its opaque handle back
// to the Lv2Host, or for state to a pair of host and SavedState, and reaches the host's private
// members.
struct HostCallbacks {
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
        return static_cast<Lv2Host*>(h)->map(uri);
    }
    static const char* unmap(LV2_URID_Unmap_Handle h, LV2_URID urid) {
        const Lv2Host* host = static_cast<Lv2Host*>(h);
        // URIDs are 1-based positions in uris_, so 0 or an id never issued gives null.
        return urid >= 1 && urid <= host->uris_.size() ? host->uris_[urid - 1].c_str() : nullptr;
    }
    static int vprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list args) {
        // The message is formatted into a 2048-byte buffer and appended to the host's log; longer
        // text is cut to fit, while the returned count is vsnprintf's untruncated length.
        char text[2048];
        const int n = std::vsnprintf(text, sizeof text, fmt, args);
        static_cast<Lv2Host*>(h)->log += text;
        return n;
    }
    static int printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        const int n = vprintf(h, type, fmt, args);
        va_end(args);
        return n;
    }
    // Each reply is copied into replies_ and only answered from run() after the audio call, so
    // work_response is never entered from inside work.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<Lv2Host*>(h)->replies_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    // The worker runs in place: enough for a test, as hosts do when rendering offline.
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                      const void* data) {
        // Calls the plugin's work() at once on the caller's thread, with respond and this host as
        // the reply handle.
        Lv2Host* host = static_cast<Lv2Host*>(h);
        return host->worker_->work(lilv_instance_get_handle(host->instance_), respond, host, size,
                                   data);
    }
    // Only a 4-byte atom:Float value is applied, by port symbol, into controls_; any other type or
    // size is ignored.
    static void setPortValue(const char* symbol, void* h, const void* value, uint32_t size,
                             uint32_t type) {
        auto* host = static_cast<Lv2Host*>(h);
        if (size == sizeof(float) && type == host->map(LV2_ATOM__Float))
            host->setControl(symbol, *static_cast<const float*>(value));
    }
    // The key URID is turned back into its URI, so a SavedState is keyed by URI and does not
    // depend on this host's URID numbering; a repeated key overwrites the earlier value.
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t) {
        auto* pair = static_cast<std::pair<Lv2Host*, SavedState*>*>(h);
        const auto* bytes = static_cast<const uint8_t*>(value);
        (*pair->second)[pair->first->unmap(key)] = {type, {bytes, bytes + size}};
        return LV2_STATE_SUCCESS;
    }
    // Hands back a pointer into the SavedState's own bytes, valid while that state lives; every
    // value is reported as POD and portable, and a missing key returns null.
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        auto* pair = static_cast<std::pair<Lv2Host*, const SavedState*>*>(h);
        const auto it = pair->second->find(pair->first->unmap(key));
        if (it == pair->second->end()) return nullptr;
        *size = it->second.bytes.size();
        *type = it->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.bytes.data();
    }
};

// Loads only the bundle whose directory KESTRUNE_LV2_BUNDLE names, as a file URI ending in a
// slash, then looks the plugin up by PLUGIN_URI; plugin stays null if it is not found.
Lv2World::Lv2World() {
    world = lilv_world_new();
    const std::string uri = std::string("file://") + KESTRUNE_LV2_BUNDLE + "/";
    LilvNode* bundle = lilv_new_uri(world, uri.c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* pluginUri = lilv_new_uri(world, plugin::PLUGIN_URI);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    lilv_node_free(pluginUri);
}

Lv2World::~Lv2World() {
    lilv_world_free(world);
}

// Returns the port index for a symbol, or -1; cast to size_t, -1 makes the .at() in setControl and
// control throw std::out_of_range.
int Lv2World::port(const char* symbol) const {
    LilvNode* s = lilv_new_string(world, symbol);
    const LilvPort* p = lilv_plugin_get_port_by_symbol(plugin, s);
    lilv_node_free(s);
    return p == nullptr ? -1 : static_cast<int>(lilv_port_get_index(plugin, p));
}

// The feature structs point at this object's members and the host itself, so those addresses must
// stay where they are for the instance's whole life.
Lv2Host::Lv2Host(const Lv2World& world, double rate) : world_(world) {
    map_ = {this, HostCallbacks::map};
    unmap_ = {this, HostCallbacks::unmap};
    log_ = {this, HostCallbacks::printf, HostCallbacks::vprintf};
    schedule_ = {this, HostCallbacks::schedule};
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    logFeature_ = {LV2_LOG__log, &log_};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    features_[0] = &mapFeature_;
    features_[1] = &unmapFeature_;
    features_[2] = &logFeature_;
    features_[3] = &scheduleFeature_;
    lv2_atom_forge_init(&forge_, &map_);
    instance_ = lilv_plugin_instantiate(world.plugin, rate, features_);
    // If instantiation fails, instance_ stays null; the destructor checks for that, the other
    // methods do not.
    if (instance_ == nullptr) return;
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    const uint32_t ports = lilv_plugin_get_num_ports(world.plugin);
    // Control values start at the defaults the plugin's turtle gives each port.
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(world.plugin, nullptr, nullptr, defaults.data());
    controls_ = defaults;
    input_.assign(ATOM_BUFFER_WORDS, 0);
    notify_.assign(ATOM_BUFFER_WORDS, 0);
    // By default the plugin is offered the whole notify buffer, 65536 bytes.
    notifyBytes_ = static_cast<uint32_t>(notify_.size() * sizeof(uint64_t));
    // Every port from EDIT_PROGRAM on gets its slot in controls_; the two atom ports are connected
    // after this loop, so their buffers are the ones that stay.
    for (uint32_t p = plugin::EDIT_PROGRAM; p < ports; ++p)
        lilv_instance_connect_port(instance_, p, &controls_[p]);
    lilv_instance_connect_port(instance_, plugin::CONTROL_IN, input_.data());
    lilv_instance_connect_port(instance_, plugin::NOTIFY_OUT, notify_.data());
    lilv_instance_activate(instance_);
}

Lv2Host::~Lv2Host() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Linear search keeps one id per URI: the first URI mapped gets 1, each new one the next number,
// and 0 is never issued.
LV2_URID Lv2Host::map(const char* uri) {
    for (size_t i = 0; i < uris_.size(); ++i) {
        if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
}

std::string Lv2Host::unmap(LV2_URID urid) const {
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1] : std::string();
}

void Lv2Host::setControl(const char* symbol, float value) {
    controls_.at(static_cast<size_t>(world_.port(symbol))) = value;
}

float Lv2Host::control(const char* symbol) const {
    return controls_.at(static_cast<size_t>(world_.port(symbol)));
}

// Opens one event sequence in input_ per cycle; events queued by midi, position and the setters
// until the next run all land in it in call order, so their offsets should be given in ascending
// order.
void Lv2Host::beginEvents() {
    if (eventsOpen_) return;
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(input_.data()),
                              input_.size() * sizeof(uint64_t));
    lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
    eventsOpen_ = true;
}

// A frame offset, an atom header typed as a MIDI event, then the raw bytes.
void Lv2Host::midi(uint32_t offset, const std::vector<uint8_t>& bytes) {
    beginEvents();
    lv2_atom_forge_frame_time(&forge_, offset);
    lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(bytes.size()), map(LV2_MIDI__MidiEvent));
    lv2_atom_forge_write(&forge_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void Lv2Host::loadBank(uint32_t offset, const std::string& path) {
    setPath(offset, plugin::BANK_FILE_URI, path);
}

void Lv2Host::exportBank(uint32_t offset, const std::string& path) {
    setPath(offset, plugin::EXPORT_FILE_URI, path);
}

// A time:Position object carrying only frame and speed; the tests pass speed 0 for a stopped
// transport and 1 for rolling.
void Lv2Host::position(uint32_t offset, int64_t frame, float speed) {
    beginEvents();
    lv2_atom_forge_frame_time(&forge_, offset);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge_, &object, 0, map(LV2_TIME__Position));
    lv2_atom_forge_key(&forge_, map(LV2_TIME__frame));
    lv2_atom_forge_long(&forge_, frame);
    lv2_atom_forge_key(&forge_, map(LV2_TIME__speed));
    lv2_atom_forge_float(&forge_, speed);
    lv2_atom_forge_pop(&forge_, &object);
}

// A patch:Set whose property is the given URI and whose value is an atom:Path.
void Lv2Host::setPath(uint32_t offset, const char* property, const std::string& path) {
    beginEvents();
    lv2_atom_forge_frame_time(&forge_, offset);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge_, &frame, 0, map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge_, map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge_, map(property));
    lv2_atom_forge_key(&forge_, map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge_, path.c_str(), static_cast<uint32_t>(path.size()));
    lv2_atom_forge_pop(&forge_, &frame);
}

std::string Lv2Host::propertyUri(const std::string& symbolOrUri) const {
    // A colon marks a full URI; a bare symbol such as "x" becomes PARAM_URI_PREFIX followed by
    // "x".
    if (symbolOrUri.find(':') != std::string::npos) return symbolOrUri;
    return plugin::PARAM_URI_PREFIX + symbolOrUri;
}

void Lv2Host::setParam(uint32_t offset, const std::string& symbol, const char* type,
                       const void* body, uint32_t size) {
    beginEvents();
    lv2_atom_forge_frame_time(&forge_, offset);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge_, &frame, 0, map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge_, map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge_, map(propertyUri(symbol).c_str()));
    lv2_atom_forge_key(&forge_, map(LV2_PATCH__value));
    lv2_atom_forge_atom(&forge_, size, map(type));
    // An empty body has no bytes to copy (and may come as a null pointer).
    if (size != 0) lv2_atom_forge_write(&forge_, body, size);
    lv2_atom_forge_pop(&forge_, &frame);
}

void Lv2Host::setParam(uint32_t offset, const std::string& symbol, int32_t value) {
    setParam(offset, symbol, LV2_ATOM__Int, &value, sizeof value);
}

void Lv2Host::setParam(uint32_t offset, const std::string& symbol, float value) {
    setParam(offset, symbol, LV2_ATOM__Float, &value, sizeof value);
}

// A patch:Get; an empty property leaves out the property key.
void Lv2Host::getParams(uint32_t offset, const std::string& property) {
    beginEvents();
    lv2_atom_forge_frame_time(&forge_, offset);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge_, &frame, 0, map(LV2_PATCH__Get));
    if (!property.empty()) {
        lv2_atom_forge_key(&forge_, map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge_, map(propertyUri(property).c_str()));
    }
    lv2_atom_forge_pop(&forge_, &frame);
}

void Lv2Host::setNotifyBytes(uint32_t bytes) {
    // Limits the space offered to the plugin to the notify buffer's size in bytes.
    notifyBytes_ = std::min<uint32_t>(bytes, static_cast<uint32_t>(notify_.size() * 8));
}

void Lv2Host::run(uint32_t frames, std::vector<float>& out) {
    // Opening first means a run with nothing queued still sends an empty, well-formed sequence;
    // closing it fixes the sequence's size, and the flag makes the next event start a new one.
    beginEvents();
    lv2_atom_forge_pop(&forge_, &sequence_);
    eventsOpen_ = false;
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    // Bytes past the offered buffer must stay as they are.
    std::fill(notify_.begin(), notify_.end(), 0xA5A5A5A5A5A5A5A5u);
    notify->atom.type = 0;
    // An output sequence's atom size tells the plugin its capacity: the offered bytes minus the
    // atom header.
    notify->atom.size = notifyBytes_ - static_cast<uint32_t>(sizeof(LV2_Atom));
    // Audio buffers are resized and zeroed each run and connected again, since assign may move
    // their storage.
    left_.assign(frames, 0.0f);
    right_.assign(frames, 0.0f);
    lilv_instance_connect_port(instance_, plugin::AUDIO_LEFT, left_.data());
    lilv_instance_connect_port(instance_, plugin::AUDIO_RIGHT, right_.data());
    lilv_instance_run(instance_, frames);
    // Samples are appended to out interleaved, left then right.
    for (uint32_t i = 0; i < frames; ++i) {
        out.push_back(left_[i]);
        out.push_back(right_[i]);
    }
    readNotify();
    // Replies may schedule more work (freeing a replaced bank), which runs in place.
    std::vector<std::vector<uint8_t>> replies;
    // Swapping empties replies_ first, so replies that work started from work_response queues are
    // answered on the next run.
    replies.swap(replies_);
    for (const auto& r : replies) {
        worker_->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(r.size()),
                               r.data());
    }
}

void Lv2Host::readNotify() {
    lastReports = 0;
    const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    const auto* bytes = reinterpret_cast<const uint8_t*>(notify_.data());
    // Output is rejected if it is not a sequence, claims more than the offered bytes, or changed
    // any guard byte past them.
    if (notify->atom.type != forge_.Sequence ||
        sizeof(LV2_Atom) + notify->atom.size > notifyBytes_ ||
        std::any_of(bytes + notifyBytes_, bytes + notify_.size() * 8,
                    [](uint8_t b) { return b != 0xA5; })) {
        notifyValid = false;
        return;
    }
    const std::string prefix = plugin::PARAM_URI_PREFIX;
    LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
        if (event->body.type != forge_.Object) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, map(LV2_PATCH__property), &property, map(LV2_PATCH__value),
                            &value, 0);
        if (value != nullptr && value->type == forge_.Path) {
            // Every path the plugin reports is appended; the list grows across runs.
            notifiedPaths.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
        }
        if (property == nullptr || property->type != forge_.URID) continue;
        const std::string uri = unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
        // Only properties under the plugin's parameter prefix count as reports.
        if (uri.compare(0, prefix.size(), prefix) != 0) continue;
        ++lastReports;
        // Reports are stored by bare symbol; a value that is not an atom:Int is recorded as
        // INT32_MIN.
        shown[uri.substr(prefix.size())] = value != nullptr && value->type == forge_.Int
                                               ? reinterpret_cast<const LV2_Atom_Int*>(value)->body
                                               : INT32_MIN;
    }
}

SavedState Lv2Host::save() {
    // Saves through the plugin's state interface, with store collecting every value into a map
    // keyed by URI.
    SavedState state;
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    std::pair<Lv2Host*, SavedState*> handle{this, &state};
    iface->save(lilv_instance_get_handle(instance_), HostCallbacks::store, &handle, 0, features_);
    return state;
}

std::string Lv2Host::savedBank() {
    const SavedState state = save();
    const auto it = state.find(plugin::BANK_SOURCE_URI);
    // Gives an empty string when the saved state has no bank source.
    return it == state.end() ? std::string()
                             : std::string(it->second.bytes.begin(), it->second.bytes.end());
}

// True only when the plugin's restore returns LV2_STATE_SUCCESS.
bool Lv2Host::restore(const SavedState& state) {
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    std::pair<Lv2Host*, const SavedState*> handle{this, &state};
    return iface->restore(lilv_instance_get_handle(instance_), HostCallbacks::retrieve, &handle, 0,
                          features_) == LV2_STATE_SUCCESS;
}

const void* Lv2Host::extension(const char* uri) const {
    return lilv_instance_get_extension_data(instance_, uri);
}

void* Lv2Host::handle() const {
    return lilv_instance_get_handle(instance_);
}

// Loads the preset resource into the world, builds its state, and restores it so its port values
// reach controls_ through setPortValue; false when no state exists for the URI.
bool Lv2Host::applyPreset(const char* uri) {
    LilvNode* node = lilv_new_uri(world_.world, uri);
    lilv_world_load_resource(world_.world, node);
    LilvState* state = lilv_state_new_from_world(world_.world, &map_, node);
    lilv_node_free(node);
    if (state == nullptr) return false;
    lilv_state_restore(state, instance_, HostCallbacks::setPortValue, this, 0, features_);
    lilv_state_free(state);
    return true;
}

// Compares bit patterns, so 0.0 against -0.0 counts as a difference; gives the first differing
// index, else the shorter length, e.g. {1,2,3} against {1,2} gives 2.
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    }
    return a.size() == b.size() ? a.size() : std::min(a.size(), b.size());
}

// Largest absolute sample; 0 for an empty vector.
float peak(const std::vector<float>& s) {
    float p = 0.0f;
    for (float v : s) p = std::max(p, std::fabs(v));
    return p;
}

}  // namespace kestrune::test
