/*
 * Declares, in C layout, the CLAP structures, function tables, ids and constants the adapter uses,
 * so a host and this plug-in can share them across the library boundary. Control starts at
 * clap_plugin_entry, whose get_factory hands out clap_plugin_factory; create_plugin returns a
 * clap_plugin whose function pointers the host then calls, passing clap_process and the event
 * lists into process. Plug-in extensions are tables of function pointers returned for the id
 * strings below, and the host offers its own tables through clap_host::get_extension. The
 * static_asserts at the end fail the build if any declared layout drifts from the sizes and
 * offsets written there.
 */
#pragma once
// The CLAP 1.2.2 ABI: the structures, ids and constants this plug-in uses,
// declared from the published interface. Hosts depend on the exact layout, so
// every structure's size is locked below for 64-bit Windows.

#include <cstddef>
#include <cstdint>

extern "C" {

#define CLAP_ABI

// Three 4-byte fields with no padding, so 12 bytes; embedded first in the entry, descriptor and
// host, where the 4-byte alignment forces 4 bytes of padding before the next pointer.
struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
using clap_version_t = clap_version;
inline constexpr clap_version_t CLAP_VERSION_INIT{1, 2, 2};

using clap_id = uint32_t;
// The largest clap_id, kept as the marker for no id, so a real id must stay below it.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
// Fixed lengths of the inline char arrays in the info structures; a plug-in filling one must keep
// the text and its terminator within this many bytes.
inline constexpr uint32_t CLAP_NAME_SIZE = 256;
inline constexpr uint32_t CLAP_PATH_SIZE = 1024;

// ---- entry and factory ----------------------------------------------------

struct clap_plugin_entry {
    clap_version_t clap_version;
    // The entry's three pointers follow 4 bytes of padding after the 12-byte version: 16 plus 24
    // gives the 40 locked below.
    bool(CLAP_ABI* init)(const char* plugin_path);
    void(CLAP_ABI* deinit)(void);
    const void*(CLAP_ABI* get_factory)(const char* factory_id);
};
using clap_plugin_entry_t = clap_plugin_entry;

struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // A list of feature strings ended by a null pointer; nine pointers after the padded version
    // give 16 plus 72, the locked 88.
    const char* const* features;
};
using clap_plugin_descriptor_t = clap_plugin_descriptor;

// Forward declarations let the factory and plug-in tables name these types before their bodies
// appear.
struct clap_host;
struct clap_plugin;
struct clap_process;

struct clap_plugin_factory {
    uint32_t(CLAP_ABI* get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor_t*(CLAP_ABI* get_plugin_descriptor)(
        const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin*(CLAP_ABI* create_plugin)(const clap_plugin_factory* factory,
                                                const clap_host* host, const char* plugin_id);
};
using clap_plugin_factory_t = clap_plugin_factory;

// The string the host passes to get_factory to ask for clap_plugin_factory.
inline constexpr const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

// ---- host and plug-in -------------------------------------------------------

struct clap_host {
    clap_version_t clap_version;
    // Opaque to the plug-in; it belongs to the host and is passed back untouched.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // The host returns a table for a known extension id, or a null pointer when it has none.
    const void*(CLAP_ABI* get_extension)(const clap_host* host, const char* extension_id);
    void(CLAP_ABI* request_restart)(const clap_host* host);
    void(CLAP_ABI* request_process)(const clap_host* host);
    void(CLAP_ABI* request_callback)(const clap_host* host);
};
using clap_host_t = clap_host;

using clap_process_status = int32_t;
// Zero is the error value, so a status left at zero reads as a failed process call.
enum : clap_process_status {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

struct clap_plugin {
    const clap_plugin_descriptor_t* desc;
    // Opaque to the host; a plug-in uses it to reach its own state from the clap_plugin pointer
    // each callback receives.
    void* plugin_data;
    bool(CLAP_ABI* init)(const clap_plugin* plugin);
    void(CLAP_ABI* destroy)(const clap_plugin* plugin);
    bool(CLAP_ABI* activate)(const clap_plugin* plugin, double sample_rate,
                             uint32_t min_frames_count, uint32_t max_frames_count);
    void(CLAP_ABI* deactivate)(const clap_plugin* plugin);
    bool(CLAP_ABI* start_processing)(const clap_plugin* plugin);
    void(CLAP_ABI* stop_processing)(const clap_plugin* plugin);
    void(CLAP_ABI* reset)(const clap_plugin* plugin);
    clap_process_status(CLAP_ABI* process)(const clap_plugin* plugin, const clap_process* process);
    const void*(CLAP_ABI* get_extension)(const clap_plugin* plugin, const char* id);
    void(CLAP_ABI* on_main_thread)(const clap_plugin* plugin);
};
using clap_plugin_t = clap_plugin;

// ---- events -----------------------------------------------------------------

struct clap_event_header {
    // Byte count of the whole event, which lets a reader check the size before reading a longer
    // structure through the header, for example 56 for clap_event_param_value.
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};
using clap_event_header_t = clap_event_header;

// Space id for which the type values below apply; a type number read under another space id means
// something else.
inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Bit flags for header.flags, combined with OR; both set gives 3.
enum : uint32_t {
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

enum : uint16_t {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// Header 16, note_id 4, three int16 fields to offset 26, then padding to 32 for the double: 40
// bytes.
struct clap_event_note {
    clap_event_header_t header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;
};
using clap_event_note_t = clap_event_note;

// The cookie pointer needs 8-byte alignment, so 4 bytes of padding follow param_id; after key at
// 40 another 6 bytes pad value to offset 48, giving the 56 bytes and the offset the asserts lock.
struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};
using clap_event_param_value_t = clap_event_param_value;

// Only 4-byte members, so no tail padding: 16 plus 4 is 20.
struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
};
using clap_event_param_gesture_t = clap_event_param_gesture;

struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    // Three raw MIDI bytes; the 21 bytes so far round up to 24 for the header's 4-byte alignment.
    uint8_t data[3];
};
using clap_event_midi_t = clap_event_midi;

using clap_beattime = int64_t;
using clap_sectime = int64_t;

struct clap_event_transport {
    clap_event_header_t header;
    // Four bytes of padding follow flags so the 8-byte position fields start at 24; eleven more
    // fields bring the total to 104.
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};
using clap_event_transport_t = clap_event_transport;

struct clap_input_events {
    void* ctx;
    // Indexes run from 0 to size minus one; get returns the event header, whose type and size say
    // which structure to read.
    uint32_t(CLAP_ABI* size)(const clap_input_events* list);
    const clap_event_header_t*(CLAP_ABI* get)(const clap_input_events* list, uint32_t index);
};
using clap_input_events_t = clap_input_events;

struct clap_output_events {
    void* ctx;
    // False when the host cannot take the event, so an event pushed here may be lost and the
    // caller must handle that.
    bool(CLAP_ABI* try_push)(const clap_output_events* list, const clap_event_header_t* event);
};
using clap_output_events_t = clap_output_events;

// ---- process ----------------------------------------------------------------

struct clap_audio_buffer {
    // A port carries channel pointers in data32 or data64, one per channel; channel_count says how
    // many entries the array has.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit i set means channel i holds one value for the whole block; a 64-bit mask can only flag
    // the first 64 channels.
    uint64_t constant_mask;
};
using clap_audio_buffer_t = clap_audio_buffer;

struct clap_process {
    int64_t steady_time;
    // Number of frames each channel buffer holds for this call.
    uint32_t frames_count;
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    // Counts of the entries in audio_inputs and audio_outputs, which are arrays of
    // clap_audio_buffer.
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};
using clap_process_t = clap_process;

// ---- streams ----------------------------------------------------------------

struct clap_istream {
    void* ctx;
    // Returns the number of bytes read, zero at end of stream, or a negative value on error, so a
    // caller loops until it has what it needs.
    int64_t(CLAP_ABI* read)(const clap_istream* stream, void* buffer, uint64_t size);
};
using clap_istream_t = clap_istream;

struct clap_ostream {
    void* ctx;
    int64_t(CLAP_ABI* write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};
using clap_ostream_t = clap_ostream;

// ---- plug-in extensions -----------------------------------------------------

inline constexpr const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr const char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";
// A second id string for the configurable-audio-ports interface, beside the one above; both name
// the same clap_plugin_configurable_audio_ports layout.
inline constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
inline constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";
inline constexpr const char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr const char CLAP_EXT_STATE[] = "clap.state";
inline constexpr const char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr const char CLAP_EXT_LOG[] = "clap.log";
inline constexpr const char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

inline constexpr const char CLAP_PORT_MONO[] = "mono";
inline constexpr const char CLAP_PORT_STEREO[] = "stereo";

// Port flags combined with OR; a main port that also supports 64-bit samples has flags 3.
enum : uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

// channel_count ends at offset 268, so 4 bytes of padding place port_type at 272; in_place_pair
// ends at 284 and tail padding rounds to 288.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};
using clap_audio_port_info_t = clap_audio_port_info;

struct clap_plugin_audio_ports {
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin, bool is_input);
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, uint32_t index, bool is_input,
                        clap_audio_port_info_t* info);
};
using clap_plugin_audio_ports_t = clap_plugin_audio_ports;

struct clap_audio_port_configuration_request {
    // One byte, then 3 bytes of padding before port_index; after channel_count another 4 bytes
    // align port_type to 16, so the request is 32 bytes.
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};

struct clap_plugin_configurable_audio_ports {
    // Both take an array of request_count requests describing the ports the host wants changed.
    bool(CLAP_ABI* can_apply_configuration)(const clap_plugin_t* plugin,
                                            const clap_audio_port_configuration_request* requests,
                                            uint32_t request_count);
    bool(CLAP_ABI* apply_configuration)(const clap_plugin_t* plugin,
                                        const clap_audio_port_configuration_request* requests,
                                        uint32_t request_count);
};
using clap_plugin_configurable_audio_ports_t = clap_plugin_configurable_audio_ports;

// Dialect bits; supported_dialects combines several with OR, while preferred_dialect is meant to
// hold one of them.
enum : uint32_t {
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

struct clap_note_port_info {
    // All members have 4-byte alignment, so 12 bytes plus the 256-byte name make 268 with no
    // padding.
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};
using clap_note_port_info_t = clap_note_port_info;

struct clap_plugin_note_ports {
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin, bool is_input);
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, uint32_t index, bool is_input,
                        clap_note_port_info_t* info);
};
using clap_plugin_note_ports_t = clap_plugin_note_ports;

using clap_param_info_flags = uint32_t;
// Parameter flags, combined with OR; a stepped, automatable parameter has flags 33.
enum : clap_param_info_flags {
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    CLAP_PARAM_IS_ENUM = 1 << 16,
};

// The cookie lands at offset 8 without padding; the two name arrays take 1280 bytes to offset
// 1296, and three doubles bring the total to 1320.
struct clap_param_info {
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};
using clap_param_info_t = clap_param_info;

struct clap_plugin_params {
    uint32_t(CLAP_ABI* count)(const clap_plugin_t* plugin);
    bool(CLAP_ABI* get_info)(const clap_plugin_t* plugin, uint32_t param_index,
                             clap_param_info_t* param_info);
    bool(CLAP_ABI* get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // Writes the text into out_buffer, which holds out_buffer_capacity bytes, terminator included.
    bool(CLAP_ABI* value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value,
                                  char* out_buffer, uint32_t out_buffer_capacity);
    bool(CLAP_ABI* text_to_value)(const clap_plugin_t* plugin, clap_id param_id,
                                  const char* param_value_text, double* out_value);
    // Lets the host pass parameter events and collect output events while no process call is
    // running.
    void(CLAP_ABI* flush)(const clap_plugin_t* plugin, const clap_input_events_t* in,
                          const clap_output_events_t* out);
};
using clap_plugin_params_t = clap_plugin_params;

struct clap_plugin_state {
    // The state is written to and read from the host's stream objects, so the plug-in never sees a
    // file or a buffer of known length.
    bool(CLAP_ABI* save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool(CLAP_ABI* load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};
using clap_plugin_state_t = clap_plugin_state;

inline constexpr const char CLAP_WINDOW_API_WIN32[] = "win32";

// The api string selects which union member is meaningful; the pointer members make the union 8
// bytes and the whole structure 16.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;  // 32 bits on Win64, as in the C header; the union is pointer-sized
        void* win32;
        void* ptr;
    };
};
using clap_window_t = clap_window;

struct clap_gui_resize_hints {
    // Three bools take bytes 0 to 2, one byte of padding aligns the two uint32 fields, for 12
    // bytes.
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};
using clap_gui_resize_hints_t = clap_gui_resize_hints;

// Fifteen function pointers, 120 bytes as locked below.
struct clap_plugin_gui {
    bool(CLAP_ABI* is_api_supported)(const clap_plugin_t* plugin, const char* api,
                                     bool is_floating);
    bool(CLAP_ABI* get_preferred_api)(const clap_plugin_t* plugin, const char** api,
                                      bool* is_floating);
    bool(CLAP_ABI* create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    void(CLAP_ABI* destroy)(const clap_plugin_t* plugin);
    bool(CLAP_ABI* set_scale)(const clap_plugin_t* plugin, double scale);
    bool(CLAP_ABI* get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool(CLAP_ABI* can_resize)(const clap_plugin_t* plugin);
    bool(CLAP_ABI* get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    bool(CLAP_ABI* adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool(CLAP_ABI* set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool(CLAP_ABI* set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
    bool(CLAP_ABI* set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
    void(CLAP_ABI* suggest_title)(const clap_plugin_t* plugin, const char* title);
    bool(CLAP_ABI* show)(const clap_plugin_t* plugin);
    bool(CLAP_ABI* hide)(const clap_plugin_t* plugin);
};
using clap_plugin_gui_t = clap_plugin_gui;

// ---- host extensions --------------------------------------------------------

struct clap_host_thread_check {
    // Let a plug-in ask the host which thread a call arrives on.
    bool(CLAP_ABI* is_main_thread)(const clap_host_t* host);
    bool(CLAP_ABI* is_audio_thread)(const clap_host_t* host);
};
using clap_host_thread_check_t = clap_host_thread_check;

using clap_log_severity = int32_t;
// Severities passed with each message to the host's log function.
enum : clap_log_severity {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};

struct clap_host_log {
    void(CLAP_ABI* log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
};
using clap_host_log_t = clap_host_log;

using clap_param_rescan_flags = uint32_t;
// Rescan bits, combined with OR, that tell the host which parts of the parameter list changed.
enum : clap_param_rescan_flags {
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
using clap_param_clear_flags = uint32_t;
// Clear bits, combined with OR, for the host's clear call on one parameter.
enum : clap_param_clear_flags {
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};

struct clap_host_params {
    void(CLAP_ABI* rescan)(const clap_host_t* host, clap_param_rescan_flags flags);
    void(CLAP_ABI* clear)(const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    void(CLAP_ABI* request_flush)(const clap_host_t* host);
};
using clap_host_params_t = clap_host_params;

struct clap_host_state {
    void(CLAP_ABI* mark_dirty)(const clap_host_t* host);
};
using clap_host_state_t = clap_host_state;

struct clap_host_gui {
    void(CLAP_ABI* resize_hints_changed)(const clap_host_t* host);
    bool(CLAP_ABI* request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);
    bool(CLAP_ABI* request_show)(const clap_host_t* host);
    bool(CLAP_ABI* request_hide)(const clap_host_t* host);
    void(CLAP_ABI* closed)(const clap_host_t* host, bool was_destroyed);
};
using clap_host_gui_t = clap_host_gui;

}  // extern "C"

// Layout locks for 64-bit Windows (and any LP64/LLP64 target with 8-byte pointers).
static_assert(sizeof(void*) == 8, "the CLAP ABI here is declared for 64-bit targets");
// Each assert below fixes the byte layout a host compiled against the same declarations expects; a
// member added, moved or retyped stops the build here.
static_assert(sizeof(clap_version) == 12);
static_assert(sizeof(clap_plugin_entry) == 40);
static_assert(sizeof(clap_plugin_descriptor) == 88);
static_assert(sizeof(clap_plugin) == 96);
static_assert(sizeof(clap_host) == 88);
static_assert(sizeof(clap_process) == 64);
static_assert(sizeof(clap_audio_buffer) == 32);
static_assert(sizeof(clap_event_header) == 16);
static_assert(sizeof(clap_event_note) == 40);
static_assert(sizeof(clap_event_param_value) == 56);
// The offset is locked separately because the padding before value is where a field change would
// most easily shift it.
static_assert(offsetof(clap_event_param_value, value) == 48);
static_assert(sizeof(clap_event_param_gesture) == 20);
static_assert(sizeof(clap_event_midi) == 24);
static_assert(sizeof(clap_event_transport) == 104);
static_assert(sizeof(clap_param_info) == 1320);
static_assert(sizeof(clap_audio_port_info) == 288);
// port_type sits after padding that only exists because the next member is a pointer, so its
// offset is checked on its own.
static_assert(offsetof(clap_audio_port_info, port_type) == 272);
static_assert(sizeof(clap_note_port_info) == 268);
static_assert(sizeof(clap_audio_port_configuration_request) == 32);
static_assert(sizeof(clap_plugin_factory) == 24);
static_assert(sizeof(clap_plugin_params) == 48);
static_assert(sizeof(clap_plugin_gui) == 120);
// 8 bytes for the api pointer and 8 for the union, whose size comes from its pointer members.
static_assert(sizeof(clap_window) == 16);
static_assert(sizeof(clap_gui_resize_hints) == 12);
// Each stream is one context pointer and one function pointer, 16 bytes.
static_assert(sizeof(clap_istream) == 16 && sizeof(clap_ostream) == 16);
