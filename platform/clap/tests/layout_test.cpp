// Binary layout of our CLAP declarations against the x86-64 Linux ABI of CLAP 1.2.2.
// A wrong size or offset here means a real host would read garbage, so every field is pinned.
#include <clap/clap.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string_view>

// Pins the size, field offsets and alignment of the CLAP records at compile time, then checks
// version macros, identifier texts and numeric constants in two GoogleTest cases. The three macros
// here expand to static_assert, so a layout slip stops the build before a test can run. The
// expected numbers assume 8-byte pointers and 8-byte alignment for doubles and 64-bit integers, so
// they do not hold on a 32-bit target. Size is checked beside the offsets because a field appended
// at the end moves no earlier offset.
#define KS_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " size")
// The stringised names give a failure text such as "clap_process_t.transport", which leads
// straight to the field that moved.
#define KS_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
#define KS_ALIGN(type, bytes) static_assert(alignof(type) == (bytes), #type " alignment")

// Three 32-bit numbers with 4-byte alignment. A record that starts with a version and goes on with
// a pointer therefore has 4 bytes of padding, from 12 to 16.
KS_SIZE(clap_version_t, 12);
KS_AT(clap_version_t, major, 0);
KS_AT(clap_version_t, minor, 4);
KS_AT(clap_version_t, revision, 8);

// These scalar types are embedded in the records or returned by callbacks, so a changed width
// would shift fields or alter a return value.
KS_SIZE(clap_id, 4);
KS_SIZE(clap_beattime, 8);
KS_SIZE(clap_sectime, 8);
KS_SIZE(clap_process_status, 4);
KS_SIZE(clap_xwnd, 8);

KS_SIZE(clap_plugin_entry_t, 40);
KS_AT(clap_plugin_entry_t, clap_version, 0);
// The version ends at 12, and the first function pointer moves up to the next multiple of 8.
KS_AT(clap_plugin_entry_t, init, 16);
KS_AT(clap_plugin_entry_t, deinit, 24);
KS_AT(clap_plugin_entry_t, get_factory, 32);

KS_SIZE(clap_plugin_factory_t, 24);
KS_AT(clap_plugin_factory_t, get_plugin_count, 0);
KS_AT(clap_plugin_factory_t, get_plugin_descriptor, 8);
KS_AT(clap_plugin_factory_t, create_plugin, 16);

// 16 bytes for the padded version plus nine pointers of 8 bytes make 88.
KS_SIZE(clap_plugin_descriptor_t, 88);
KS_AT(clap_plugin_descriptor_t, clap_version, 0);
KS_AT(clap_plugin_descriptor_t, id, 16);
KS_AT(clap_plugin_descriptor_t, name, 24);
KS_AT(clap_plugin_descriptor_t, vendor, 32);
KS_AT(clap_plugin_descriptor_t, url, 40);
KS_AT(clap_plugin_descriptor_t, manual_url, 48);
KS_AT(clap_plugin_descriptor_t, support_url, 56);
KS_AT(clap_plugin_descriptor_t, version, 64);
KS_AT(clap_plugin_descriptor_t, description, 72);
KS_AT(clap_plugin_descriptor_t, features, 80);

// Twelve pointers of 8 bytes. Swapping two callbacks would leave this size at 96, so only the
// offsets below catch a wrong order, which would make a host call the wrong function.
KS_SIZE(clap_plugin_t, 96);
KS_AT(clap_plugin_t, desc, 0);
KS_AT(clap_plugin_t, plugin_data, 8);
KS_AT(clap_plugin_t, init, 16);
KS_AT(clap_plugin_t, destroy, 24);
KS_AT(clap_plugin_t, activate, 32);
KS_AT(clap_plugin_t, deactivate, 40);
KS_AT(clap_plugin_t, start_processing, 48);
KS_AT(clap_plugin_t, stop_processing, 56);
KS_AT(clap_plugin_t, reset, 64);
KS_AT(clap_plugin_t, process, 72);
KS_AT(clap_plugin_t, get_extension, 80);
KS_AT(clap_plugin_t, on_main_thread, 88);

// As in the descriptor, the padded version takes 16 bytes; nine pointers follow, 16 + 72 = 88.
KS_SIZE(clap_host_t, 88);
KS_AT(clap_host_t, clap_version, 0);
KS_AT(clap_host_t, host_data, 16);
KS_AT(clap_host_t, name, 24);
KS_AT(clap_host_t, vendor, 32);
KS_AT(clap_host_t, url, 40);
KS_AT(clap_host_t, version, 48);
KS_AT(clap_host_t, get_extension, 56);
KS_AT(clap_host_t, request_restart, 64);
KS_AT(clap_host_t, request_process, 72);
KS_AT(clap_host_t, request_callback, 80);

KS_SIZE(clap_process_t, 64);
KS_AT(clap_process_t, steady_time, 0);
KS_AT(clap_process_t, frames_count, 8);
// The 4-byte frame count ends at 12, so 4 bytes of padding come before the transport pointer at
// 16.
KS_AT(clap_process_t, transport, 16);
KS_AT(clap_process_t, audio_inputs, 24);
KS_AT(clap_process_t, audio_outputs, 32);
// Both 32-bit counts share one 8-byte slot, 40 to 48, so the event list pointers follow without
// padding.
KS_AT(clap_process_t, audio_inputs_count, 40);
KS_AT(clap_process_t, audio_outputs_count, 44);
KS_AT(clap_process_t, in_events, 48);
KS_AT(clap_process_t, out_events, 56);

// Two pointers, two 4-byte numbers and a mask at 24 fill 32 bytes without a gap, which is also the
// stride when a host passes an array of buffers.
KS_SIZE(clap_audio_buffer_t, 32);
KS_AT(clap_audio_buffer_t, data32, 0);
KS_AT(clap_audio_buffer_t, data64, 8);
KS_AT(clap_audio_buffer_t, channel_count, 16);
KS_AT(clap_audio_buffer_t, latency, 20);
KS_AT(clap_audio_buffer_t, constant_mask, 24);

// Each event record below begins with this header, so its own fields start at 16. Growing the
// header would move all of them.
KS_SIZE(clap_event_header_t, 16);
KS_AT(clap_event_header_t, size, 0);
KS_AT(clap_event_header_t, time, 4);
KS_AT(clap_event_header_t, space_id, 8);
KS_AT(clap_event_header_t, type, 10);
KS_AT(clap_event_header_t, flags, 12);

KS_SIZE(clap_event_note_t, 40);
KS_AT(clap_event_note_t, header, 0);
KS_AT(clap_event_note_t, note_id, 16);
KS_AT(clap_event_note_t, port_index, 20);
KS_AT(clap_event_note_t, channel, 22);
KS_AT(clap_event_note_t, key, 24);
// The key starts at 24, but velocity needs 8-byte alignment and goes to 32.
KS_AT(clap_event_note_t, velocity, 32);

// The extra 4-byte expression id pushes note_id, port, channel and key 4 bytes further than in
// clap_event_note_t. The value still lands at 32, because the padding after the key absorbs the
// shift.
KS_SIZE(clap_event_note_expression_t, 40);
KS_AT(clap_event_note_expression_t, header, 0);
KS_AT(clap_event_note_expression_t, expression_id, 16);
KS_AT(clap_event_note_expression_t, note_id, 20);
KS_AT(clap_event_note_expression_t, port_index, 24);
KS_AT(clap_event_note_expression_t, channel, 26);
KS_AT(clap_event_note_expression_t, key, 28);
KS_AT(clap_event_note_expression_t, value, 32);

KS_SIZE(clap_event_param_value_t, 56);
KS_AT(clap_event_param_value_t, header, 0);
KS_AT(clap_event_param_value_t, param_id, 16);
// A pointer after the 4-byte param_id: 16 + 4 = 20 is rounded up to 24.
KS_AT(clap_event_param_value_t, cookie, 24);
KS_AT(clap_event_param_value_t, note_id, 32);
KS_AT(clap_event_param_value_t, port_index, 36);
KS_AT(clap_event_param_value_t, channel, 38);
KS_AT(clap_event_param_value_t, key, 40);
KS_AT(clap_event_param_value_t, value, 48);

// Same layout as the parameter value event, with amount in the place of value at 48; the event
// type in the header tells the two apart.
KS_SIZE(clap_event_param_mod_t, 56);
KS_AT(clap_event_param_mod_t, header, 0);
KS_AT(clap_event_param_mod_t, param_id, 16);
KS_AT(clap_event_param_mod_t, cookie, 24);
KS_AT(clap_event_param_mod_t, note_id, 32);
KS_AT(clap_event_param_mod_t, port_index, 36);
KS_AT(clap_event_param_mod_t, channel, 38);
KS_AT(clap_event_param_mod_t, key, 40);
KS_AT(clap_event_param_mod_t, amount, 48);

// 16 + 4 = 20 with no tail padding, since nothing in it needs more than 4-byte alignment. An
// 8-byte field would round the size up to a multiple of 8.
KS_SIZE(clap_event_param_gesture_t, 20);
KS_AT(clap_event_param_gesture_t, header, 0);
KS_AT(clap_event_param_gesture_t, param_id, 16);

// After the flags and 4 bytes of padding, nine 8-byte fields run from 24 to 96. The bar number and
// the two 2-byte time signature parts fill the last 8 bytes, giving 104.
KS_SIZE(clap_event_transport_t, 104);
KS_AT(clap_event_transport_t, header, 0);
KS_AT(clap_event_transport_t, flags, 16);
KS_AT(clap_event_transport_t, song_pos_beats, 24);
KS_AT(clap_event_transport_t, song_pos_seconds, 32);
KS_AT(clap_event_transport_t, tempo, 40);
KS_AT(clap_event_transport_t, tempo_inc, 48);
KS_AT(clap_event_transport_t, loop_start_beats, 56);
KS_AT(clap_event_transport_t, loop_end_beats, 64);
KS_AT(clap_event_transport_t, loop_start_seconds, 72);
KS_AT(clap_event_transport_t, loop_end_seconds, 80);
KS_AT(clap_event_transport_t, bar_start, 88);
KS_AT(clap_event_transport_t, bar_number, 96);
KS_AT(clap_event_transport_t, tsig_num, 100);
KS_AT(clap_event_transport_t, tsig_denom, 102);

// The three MIDI bytes start right after the 2-byte port index and end at 21; the header's 4-byte
// alignment rounds the size up to 24.
KS_SIZE(clap_event_midi_t, 24);
KS_AT(clap_event_midi_t, header, 0);
KS_AT(clap_event_midi_t, port_index, 16);
KS_AT(clap_event_midi_t, data, 18);

// The 4-byte size field ends at 36, and the buffer pointer's 8-byte alignment rounds the record up
// to 40.
KS_SIZE(clap_event_midi_sysex_t, 40);
KS_AT(clap_event_midi_sysex_t, header, 0);
KS_AT(clap_event_midi_sysex_t, port_index, 16);
KS_AT(clap_event_midi_sysex_t, buffer, 24);
KS_AT(clap_event_midi_sysex_t, size, 32);

// Four 32-bit words from 20 end at 36, already a multiple of 4, so no tail padding follows.
KS_SIZE(clap_event_midi2_t, 36);
KS_AT(clap_event_midi2_t, header, 0);
KS_AT(clap_event_midi2_t, port_index, 16);
KS_AT(clap_event_midi2_t, data, 20);

// Here size is a callback slot and not a stored count; ctx comes first, as in the output list and
// the streams.
KS_SIZE(clap_input_events_t, 24);
KS_AT(clap_input_events_t, ctx, 0);
KS_AT(clap_input_events_t, size, 8);
KS_AT(clap_input_events_t, get, 16);

KS_SIZE(clap_output_events_t, 16);
KS_AT(clap_output_events_t, ctx, 0);
KS_AT(clap_output_events_t, try_push, 8);

KS_SIZE(clap_istream_t, 16);
KS_AT(clap_istream_t, ctx, 0);
KS_AT(clap_istream_t, read, 8);
KS_SIZE(clap_ostream_t, 16);
KS_AT(clap_ostream_t, ctx, 0);
KS_AT(clap_ostream_t, write, 8);

// The two text arrays lie inside the record: 16 + 256 = 272 for module, 272 + 1024 = 1296 for
// min_value, and three doubles end at 1320. Changing CLAP_NAME_SIZE or CLAP_PATH_SIZE therefore
// breaks these checks too.
KS_SIZE(clap_param_info_t, 1320);
KS_AT(clap_param_info_t, id, 0);
KS_AT(clap_param_info_t, flags, 4);
KS_AT(clap_param_info_t, cookie, 8);
KS_AT(clap_param_info_t, name, 16);
KS_AT(clap_param_info_t, module, 272);
KS_AT(clap_param_info_t, min_value, 1296);
KS_AT(clap_param_info_t, max_value, 1304);
KS_AT(clap_param_info_t, default_value, 1312);

KS_SIZE(clap_plugin_params_t, 48);
KS_AT(clap_plugin_params_t, count, 0);
KS_AT(clap_plugin_params_t, get_info, 8);
KS_AT(clap_plugin_params_t, get_value, 16);
KS_AT(clap_plugin_params_t, value_to_text, 24);
KS_AT(clap_plugin_params_t, text_to_value, 32);
KS_AT(clap_plugin_params_t, flush, 40);

KS_SIZE(clap_host_params_t, 24);
KS_AT(clap_host_params_t, rescan, 0);
KS_AT(clap_host_params_t, clear, 8);
KS_AT(clap_host_params_t, request_flush, 16);

KS_SIZE(clap_plugin_state_t, 16);
KS_AT(clap_plugin_state_t, save, 0);
KS_AT(clap_plugin_state_t, load, 8);
KS_SIZE(clap_host_state_t, 8);
KS_AT(clap_host_state_t, mark_dirty, 0);

// The four handle members share offset 8 as a union, so the api text at 0 has to tell the reader
// which one is valid.
KS_SIZE(clap_window_t, 16);
KS_AT(clap_window_t, api, 0);
KS_AT(clap_window_t, cocoa, 8);
KS_AT(clap_window_t, x11, 8);
KS_AT(clap_window_t, win32, 8);
KS_AT(clap_window_t, ptr, 8);

// Three one-byte flags and one byte of padding come before the 32-bit ratio parts at 4 and 8.
KS_SIZE(clap_gui_resize_hints_t, 12);
KS_AT(clap_gui_resize_hints_t, can_resize_horizontally, 0);
KS_AT(clap_gui_resize_hints_t, can_resize_vertically, 1);
KS_AT(clap_gui_resize_hints_t, preserve_aspect_ratio, 2);
KS_AT(clap_gui_resize_hints_t, aspect_ratio_width, 4);
KS_AT(clap_gui_resize_hints_t, aspect_ratio_height, 8);

// Fifteen callbacks of 8 bytes each. The extension tables carry no version or size field, so the
// slot order is all that both sides share.
KS_SIZE(clap_plugin_gui_t, 120);
KS_AT(clap_plugin_gui_t, is_api_supported, 0);
KS_AT(clap_plugin_gui_t, get_preferred_api, 8);
KS_AT(clap_plugin_gui_t, create, 16);
KS_AT(clap_plugin_gui_t, destroy, 24);
KS_AT(clap_plugin_gui_t, set_scale, 32);
KS_AT(clap_plugin_gui_t, get_size, 40);
KS_AT(clap_plugin_gui_t, can_resize, 48);
KS_AT(clap_plugin_gui_t, get_resize_hints, 56);
KS_AT(clap_plugin_gui_t, adjust_size, 64);
KS_AT(clap_plugin_gui_t, set_size, 72);
KS_AT(clap_plugin_gui_t, set_parent, 80);
KS_AT(clap_plugin_gui_t, set_transient, 88);
KS_AT(clap_plugin_gui_t, suggest_title, 96);
KS_AT(clap_plugin_gui_t, show, 104);
KS_AT(clap_plugin_gui_t, hide, 112);

KS_SIZE(clap_host_gui_t, 40);
KS_AT(clap_host_gui_t, resize_hints_changed, 0);
KS_AT(clap_host_gui_t, request_resize, 8);
KS_AT(clap_host_gui_t, request_show, 16);
KS_AT(clap_host_gui_t, request_hide, 24);
KS_AT(clap_host_gui_t, closed, 32);

// 4 + 256 puts flags at 260. The channel count ends at 268, the port type pointer is aligned to
// 272, and 4 bytes of tail padding after in_place_pair bring 284 to 288.
KS_SIZE(clap_audio_port_info_t, 288);
KS_AT(clap_audio_port_info_t, id, 0);
KS_AT(clap_audio_port_info_t, name, 4);
KS_AT(clap_audio_port_info_t, flags, 260);
KS_AT(clap_audio_port_info_t, channel_count, 264);
KS_AT(clap_audio_port_info_t, port_type, 272);
KS_AT(clap_audio_port_info_t, in_place_pair, 280);

KS_SIZE(clap_plugin_audio_ports_t, 16);
KS_AT(clap_plugin_audio_ports_t, count, 0);
KS_AT(clap_plugin_audio_ports_t, get, 8);
KS_SIZE(clap_host_audio_ports_t, 16);
KS_AT(clap_host_audio_ports_t, is_rescan_flag_supported, 0);
KS_AT(clap_host_audio_ports_t, rescan, 8);

// Three 4-byte fields and the 256-byte name, 12 + 256 = 268. With no pointer inside, the size is
// not rounded to a multiple of 8.
KS_SIZE(clap_note_port_info_t, 268);
KS_AT(clap_note_port_info_t, id, 0);
KS_AT(clap_note_port_info_t, supported_dialects, 4);
KS_AT(clap_note_port_info_t, preferred_dialect, 8);
KS_AT(clap_note_port_info_t, name, 12);

KS_SIZE(clap_plugin_note_ports_t, 16);
KS_AT(clap_plugin_note_ports_t, count, 0);
KS_AT(clap_plugin_note_ports_t, get, 8);
KS_SIZE(clap_host_note_ports_t, 16);
KS_AT(clap_host_note_ports_t, supported_dialects, 0);
KS_AT(clap_host_note_ports_t, rescan, 8);

KS_SIZE(clap_plugin_latency_t, 8);
KS_AT(clap_plugin_latency_t, get, 0);
KS_SIZE(clap_host_latency_t, 8);
KS_AT(clap_host_latency_t, changed, 0);

KS_SIZE(clap_plugin_tail_t, 8);
KS_AT(clap_plugin_tail_t, get, 0);
KS_SIZE(clap_host_tail_t, 8);
KS_AT(clap_host_tail_t, changed, 0);

KS_SIZE(clap_plugin_render_t, 16);
KS_AT(clap_plugin_render_t, has_hard_realtime_requirement, 0);
KS_AT(clap_plugin_render_t, set, 8);

// The one-byte is_input is padded to 4 and the channel count, ending at 12, is padded to 16 for
// the pointer.
KS_SIZE(clap_audio_port_configuration_request_t, 32);
KS_AT(clap_audio_port_configuration_request_t, is_input, 0);
KS_AT(clap_audio_port_configuration_request_t, port_index, 4);
KS_AT(clap_audio_port_configuration_request_t, channel_count, 8);
KS_AT(clap_audio_port_configuration_request_t, port_type, 16);
KS_AT(clap_audio_port_configuration_request_t, port_details, 24);

KS_SIZE(clap_plugin_configurable_audio_ports_t, 16);
KS_AT(clap_plugin_configurable_audio_ports_t, can_apply_configuration, 0);
KS_AT(clap_plugin_configurable_audio_ports_t, apply_configuration, 8);

KS_SIZE(clap_host_log_t, 8);
KS_AT(clap_host_log_t, log, 0);
KS_SIZE(clap_host_thread_check_t, 16);
KS_AT(clap_host_thread_check_t, is_main_thread, 0);
KS_AT(clap_host_thread_check_t, is_audio_thread, 8);

KS_SIZE(clap_plugin_timer_support_t, 8);
KS_AT(clap_plugin_timer_support_t, on_timer, 0);
KS_SIZE(clap_host_timer_support_t, 16);
KS_AT(clap_host_timer_support_t, register_timer, 0);
KS_AT(clap_host_timer_support_t, unregister_timer, 8);
KS_SIZE(clap_plugin_posix_fd_support_t, 8);
KS_AT(clap_plugin_posix_fd_support_t, on_fd, 0);
KS_SIZE(clap_host_posix_fd_support_t, 24);
KS_AT(clap_host_posix_fd_support_t, register_fd, 0);
KS_AT(clap_host_posix_fd_support_t, modify_fd, 8);
KS_AT(clap_host_posix_fd_support_t, unregister_fd, 16);
// Distinct bits, so that one mask can ask for several conditions: read and write together are 3.
static_assert(CLAP_POSIX_FD_READ == 1 && CLAP_POSIX_FD_WRITE == 2 && CLAP_POSIX_FD_ERROR == 4, "fd flags");

// Events travel through byte queues that only guarantee 8-byte alignment.
KS_ALIGN(clap_event_header_t, 4);
// Doubles and pointers raise the alignment to 8, just what the queues give. A member needing 16
// would make reading an event in place undefined.
KS_ALIGN(clap_event_param_value_t, 8);
KS_ALIGN(clap_event_transport_t, 8);

namespace platform_clap {
namespace {

TEST(ClapDeclarations, VersionIsOneTwoTwoAndOnlyOneXIsCompatible) {
  EXPECT_EQ(CLAP_VERSION.major, 1u);
  EXPECT_EQ(CLAP_VERSION.minor, 2u);
  EXPECT_EQ(CLAP_VERSION.revision, 2u);
  // The macros compare the declared 1.2.2 with their arguments: it is at least 1.2.0 and older
  // than 1.3.0.
  EXPECT_TRUE(CLAP_VERSION_GE(1, 2, 0));
  EXPECT_TRUE(CLAP_VERSION_LT(1, 3, 0));
  EXPECT_TRUE(CLAP_VERSION_EQ(1, 2, 2));
  EXPECT_TRUE(clap_version_is_compatible(clap_version_t{1, 0, 0}));
  EXPECT_TRUE(clap_version_is_compatible(clap_version_t{1, 9, 9}));
  // A high minor number does not make up for major 0.
  EXPECT_FALSE(clap_version_is_compatible(clap_version_t{0, 19, 0}));
}

// Hosts match ids byte for byte; one wrong character disables an extension silently.
TEST(ClapDeclarations, IdsAndNumericValuesMatchTheStandard) {
  struct Case {
    const char* actual;
    std::string_view expected;
  };
  // The configurable audio ports extension has two accepted texts, the final one and its draft, so
  // both are pinned.
  const Case ids[] = {
      {CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory"},
      {CLAP_EXT_PARAMS, "clap.params"},
      {CLAP_EXT_STATE, "clap.state"},
      {CLAP_EXT_GUI, "clap.gui"},
      {CLAP_EXT_AUDIO_PORTS, "clap.audio-ports"},
      {CLAP_EXT_NOTE_PORTS, "clap.note-ports"},
      {CLAP_EXT_LATENCY, "clap.latency"},
      {CLAP_EXT_TAIL, "clap.tail"},
      {CLAP_EXT_RENDER, "clap.render"},
      {CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, "clap.configurable-audio-ports/1"},
      {CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT, "clap.configurable-audio-ports.draft1"},
      {CLAP_EXT_LOG, "clap.log"},
      {CLAP_EXT_THREAD_CHECK, "clap.thread-check"},
      {CLAP_EXT_TIMER_SUPPORT, "clap.timer-support"},
      {CLAP_EXT_POSIX_FD_SUPPORT, "clap.posix-fd-support"},
      {CLAP_WINDOW_API_X11, "x11"},
      {CLAP_WINDOW_API_COCOA, "cocoa"},
      {CLAP_PORT_STEREO, "stereo"},
      {CLAP_PORT_MONO, "mono"},
  };
  // The string_view makes this compare characters; two plain char pointers would be compared by
  // address. EXPECT lets the loop go on, so one run reports each wrong id.
  for (const auto& c : ids) EXPECT_EQ(std::string_view(c.actual), c.expected);

  // The 64-bit type holds 0xFFFFFFFF and 1 << 31 as positive numbers, which a 32-bit int could
  // not.
  struct Value {
    long long actual;
    long long expected;
    const char* what;
  };
  // A selection from each group of constants, not the full lists; a constant added elsewhere is
  // checked only once it gets a row here.
  const Value values[] = {
      {CLAP_EVENT_NOTE_ON, 0, "note on"},           {CLAP_EVENT_NOTE_EXPRESSION, 4, "note expr"},
      {CLAP_EVENT_PARAM_VALUE, 5, "param value"},   {CLAP_EVENT_PARAM_MOD, 6, "param mod"},
      {CLAP_EVENT_PARAM_GESTURE_BEGIN, 7, "begin"}, {CLAP_EVENT_PARAM_GESTURE_END, 8, "end"},
      {CLAP_EVENT_TRANSPORT, 9, "transport"},       {CLAP_EVENT_MIDI, 10, "midi"},
      {CLAP_EVENT_MIDI_SYSEX, 11, "sysex"},         {CLAP_EVENT_MIDI2, 12, "midi2"},
      {CLAP_PROCESS_ERROR, 0, "error"},             {CLAP_PROCESS_SLEEP, 4, "sleep"},
      {CLAP_PARAM_IS_AUTOMATABLE, 1 << 5, "auto"},  {CLAP_PARAM_IS_BYPASS, 1 << 4, "bypass"},
      {CLAP_PARAM_IS_ENUM, 1 << 16, "enum"},        {CLAP_PARAM_REQUIRES_PROCESS, 1 << 15, "rp"},
      {CLAP_PARAM_RESCAN_ALL, 1 << 3, "rescan"},    {CLAP_AUDIO_PORT_IS_MAIN, 1, "main"},
      {CLAP_AUDIO_PORTS_RESCAN_LIST, 1 << 5, "ap"}, {CLAP_NOTE_DIALECT_MIDI2, 1 << 3, "d"},
      {CLAP_RENDER_OFFLINE, 1, "offline"},          {CLAP_LOG_PLUGIN_MISBEHAVING, 6, "log"},
      {CLAP_NAME_SIZE, 256, "name"},                {CLAP_PATH_SIZE, 1024, "path"},
      {CLAP_INVALID_ID, 0xFFFFFFFFll, "invalid"},   {CLAP_BEATTIME_FACTOR, 1ll << 31, "beat"},
      {CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL, 1 << 7, "preroll"},
  };
  // The label names the failing row, since the numbers alone would not tell which constant is
  // wrong.
  for (const auto& v : values) EXPECT_EQ(v.actual, v.expected) << v.what;
}

}  // namespace
}  // namespace platform_clap

KS_SIZE(clap_color_t, 4);
// The name runs from 8 to 264, colour and channel count take 4 bytes each, and the port type
// pointer falls on 272 without padding, ending at 280.
KS_SIZE(clap_track_info_t, 280);
KS_AT(clap_track_info_t, name, 8);
KS_AT(clap_track_info_t, color, 264);
KS_AT(clap_track_info_t, audio_channel_count, 268);
KS_AT(clap_track_info_t, audio_port_type, 272);
