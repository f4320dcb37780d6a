/*
 * Runs the device's processor for the host: it converts host events to device events, splits each
 * block at transport changes, and converts the device's note output back. process prepares the
 * input buffers, collects converted events in held_events_ and calls run_segment for each stretch
 * between transport events; after the last one it writes the outputs and drains the queued
 * parameter events. Times are relative to the block in held_events_ but to the segment in what the
 * device receives and returns, so run_segment shifts them both ways. While the device is inactive,
 * InactiveProcessorAdapter applies parameter flushes through the owner instead.
 */
#include "tesk_core_device/processor.hpp"

#include <algorithm>
#include <cmath>

#include "tesk_log/rt.hpp"

namespace tesk_core_device {

using sync_device::DeviceEvent;
using sync_device::DeviceTransport;
using sync_device::SampleWidth;
using tesk_clap_adapter::InputEvents;
using tesk_clap_adapter::PluginEventKind;
using tesk_clap_adapter::ProcessStatus;
using tesk_clap_adapter::TransportInfo;

namespace {

// Single-bit flags that play_head tests in TransportInfo::flags. A value of 19, for example, is 16
// + 2 + 1: playing, with a tempo and a beats timeline, but no active loop.
constexpr std::uint32_t kHasTempo = 1;
constexpr std::uint32_t kBeatsTimeline = 2;
constexpr std::uint32_t kSecondsTimeline = 4;
constexpr std::uint32_t kTimeSignature = 8;
constexpr std::uint32_t kPlaying = 16;
constexpr std::uint32_t kRecording = 32;
constexpr std::uint32_t kLoopActive = 64;
constexpr std::uint32_t kWithinPreRoll = 128;

// A host value as the device's normalized value, or none (with a real-time line) when it is
// not a finite number: such values never reach the device.
std::optional<double> device_value(const ParameterScaling& scaling, std::uint32_t param_id, double host_value) noexcept {
  // The test below is on the quotient, so it catches a non-finite host value and a division that
  // goes wrong alike. With a scale of 4, a host value of 3 becomes 0.75; finite results outside 0
  // to 1 are passed on unchanged.
  const double value = host_value / scaling.scale(param_id);
  if (!std::isfinite(value)) {
    if (tesk_log::rt_log_enabled(tesk_log::Level::Warn, kProcessorLogTarget)) {
      tesk_log::write_rt_log(tesk_log::Level::Warn, kProcessorLogTarget,
                             "dropped a parameter event for parameter {}: the value is not a finite number", param_id);
    }
    return std::nullopt;
  }
  return value;
}

// Hands each parameter value event of `in` whose value the device can take to
// `apply(param_id, value, time)`; stops at the first `apply` that returns false and reports
// whether all were taken.
template <class Apply>
bool for_each_param_value(const clap_input_events* in, const ParameterScaling& scaling, Apply&& apply) {
  InputEvents events(in);
  while (auto event = events.next()) {
    if (event->kind != PluginEventKind::ParamValue) {
      continue;
    }
    const auto* param = event->as<tesk_clap_adapter::ParamData>();
    auto value = device_value(scaling, param->param_id, param->value);
    // An unusable value is skipped and does not count as a refusal, so the rest of the list is
    // still delivered.
    if (!value) {
      continue;
    }
    if (!apply(param->param_id, *value, event->time)) {
      return false;
    }
  }
  return true;
}

// Guards the narrowing casts in device_event: without it, a channel or key of -1 would turn into
// 255.
bool in_byte_range(std::int16_t value) noexcept { return value >= 0 && value < 256; }

// A host event as the device's input event (block time), or none for what the device does
// not take: notes outside the byte ranges, values that are not finite, other kinds.
std::optional<DeviceEvent> device_event(const tesk_clap_adapter::PluginEvent& event,
                                        const ParameterScaling& scaling) noexcept {
  DeviceEvent converted;
  switch (event.kind) {
    case PluginEventKind::NoteOn:
    case PluginEventKind::NoteOff:
    case PluginEventKind::NoteChoke:
    case PluginEventKind::NoteEnd: {
      const auto* note = event.as<tesk_clap_adapter::NoteData>();
      if (note == nullptr || note->port_index < 0 || !in_byte_range(note->channel) || !in_byte_range(note->key)) {
        return std::nullopt;
      }
      converted.kind = static_cast<std::uint8_t>(event.kind);  // NoteOn..NoteEnd are 0..3 on both sides
      converted.b1 = static_cast<std::uint8_t>(note->channel);
      converted.b2 = static_cast<std::uint8_t>(note->key);
      converted.port = static_cast<std::uint16_t>(note->port_index);
      // The cast keeps the bits, so a note id of -1 becomes 4294967295 here and turns back into -1
      // in write_note_output.
      converted.word1 = static_cast<std::uint32_t>(note->note_id);
      converted.value = note->velocity;
      converted.time = event.time;
      return converted;
    }
    case PluginEventKind::Midi: {
      const auto* midi = event.as<tesk_clap_adapter::MidiData>();
      converted.kind = static_cast<std::uint8_t>(sync_device::DeviceEventKind::Midi);
      converted.port = midi->port_index;
      converted.b1 = midi->data[0];
      converted.b2 = midi->data[1];
      converted.b3 = midi->data[2];
      converted.time = event.time;
      return converted;
    }
    case PluginEventKind::ParamValue:
    case PluginEventKind::ParamMod: {
      const auto* param = event.as<tesk_clap_adapter::ParamData>();
      auto value = device_value(scaling, param->param_id, param->value);
      if (!value) {
        return std::nullopt;
      }
      // A modulation amount is divided by the same scale as a value: at a scale of 4, an amount of
      // -2 becomes -0.5.
      return DeviceEvent::param(
          event.kind == PluginEventKind::ParamValue ? DeviceEvent::kParamValue : DeviceEvent::kParamModulation,
          param->param_id, *value, event.time);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Positions, tempo, loops and time signature are filled only when their flag is set and their
// numbers are usable; otherwise they keep the defaults of DeviceTransport. The loop, play, record
// and pre-roll states are stored inverted, so stopped is true when the playing bit is absent.
std::optional<DeviceTransport> play_head(const std::optional<TransportInfo>& transport, bool not_vst3) noexcept {
  if (!transport) {
    return std::nullopt;
  }
  const TransportInfo& t = *transport;
  const bool beats = (t.flags & kBeatsTimeline) != 0;
  const bool seconds = (t.flags & kSecondsTimeline) != 0;
  DeviceTransport out;
  if (beats && std::isfinite(t.song_pos_beats)) out.song_position_beats = t.song_pos_beats;
  if (seconds && std::isfinite(t.song_pos_seconds)) out.song_position_seconds = t.song_pos_seconds;
  if ((t.flags & kHasTempo) != 0 && std::isfinite(t.tempo_inc) && std::isfinite(t.tempo) && t.tempo > 0.0) {
    out.tempo = t.tempo;
  }
  // An empty or reversed range is dropped: 4 to 8 beats is kept, 4 to 4 is not. The range does not
  // depend on whether the loop is active, which loop_inactive reports separately.
  if (beats && std::isfinite(t.loop_start_beats) && std::isfinite(t.loop_end_beats) &&
      t.loop_end_beats > t.loop_start_beats) {
    out.loop_beats = std::pair{t.loop_start_beats, t.loop_end_beats};
  }
  if (seconds && std::isfinite(t.loop_start_seconds) && std::isfinite(t.loop_end_seconds) &&
      t.loop_end_seconds > t.loop_start_seconds) {
    out.loop_seconds = std::pair{t.loop_start_seconds, t.loop_end_seconds};
  }
  out.bar_start = t.bar_start;
  // Qualifies bar_start, which is copied even when it is unusable: 2 means there is no beats
  // timeline or the number is not finite; otherwise the marker is 1 when not_vst3 is set and 0
  // when it is not.
  out.bar_start_marker = (!beats || !std::isfinite(t.bar_start)) ? 2U : (not_vst3 ? 1U : 0U);
  out.bar_number = t.bar_number;
  if ((t.flags & kTimeSignature) != 0 && t.tsig_num != 0 && t.tsig_denom != 0) {
    out.time_signature = std::pair{t.tsig_num, t.tsig_denom};
  }
  out.loop_inactive = (t.flags & kLoopActive) == 0;
  out.tempo_increment = t.tempo_inc;
  out.stopped = (t.flags & kPlaying) == 0;
  out.not_recording = (t.flags & kRecording) == 0;
  out.outside_pre_roll = (t.flags & kWithinPreRoll) == 0;
  return out;
}

// Events go out in the device's order. The first one the host refuses ends the call with an error,
// and those already pushed stay with the host.
std::expected<void, PluginError> write_note_output(const clap_output_events* out,
                                                   std::span<const DeviceEvent> events) noexcept {
  using tesk_clap_adapter::PluginEvent;
  for (const DeviceEvent& event : events) {
    PluginEvent converted;
    tesk_clap_adapter::NoteData note;
    note.note_id = static_cast<std::int32_t>(event.word1);
    note.port_index = static_cast<std::int16_t>(event.port);
    note.channel = event.b1;
    note.key = event.b2;
    switch (event.kind) {
      case 0:
      case 1:
        note.velocity = event.value;
        converted = PluginEvent::note(event.kind == 0 ? PluginEventKind::NoteOn : PluginEventKind::NoteOff, event.time,
                                      note);
        break;
      case 2:
      case 3:
        converted = PluginEvent::note(event.kind == 2 ? PluginEventKind::NoteChoke : PluginEventKind::NoteEnd,
                                      event.time, note);
        break;
      case 5:
        converted = PluginEvent::midi(event.time, {event.port, {event.b1, event.b2, event.b3}});
        break;
      case 6:
        if (tesk_log::rt_log_enabled(tesk_log::Level::Warn, kNoteOutputLogTarget)) {
          tesk_log::write_rt_log_text(tesk_log::Level::Warn, kNoteOutputLogTarget,
                                      "sync_device::Device RawSysEx note output was skipped because sync_device::Device "
                                      "does not carry SysEx payload bytes");
        }
        continue;
      // Every kind not listed above ends up here and is sent as a note expression, with b3 as its
      // expression id.
      default: {
        tesk_clap_adapter::NoteExpressionData expression;
        expression.expression_id = event.b3;
        expression.note_id = note.note_id;
        expression.port_index = note.port_index;
        expression.channel = note.channel;
        expression.key = note.key;
        expression.value = event.value;
        converted = PluginEvent::note_expression(event.time, expression);
        break;
      }
    }
    if (!tesk_clap_adapter::output_events_try_push(out, converted)) {
      return std::unexpected(PluginError::message("failed to push note output event"));
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------

ProcessorAdapter::ProcessorAdapter(const Ports& ports, std::uint32_t max_frames,
                                   std::unique_ptr<sync_device::Processor>&& processor,
                                   std::shared_ptr<PendingParamQueue> pending,
                                   std::shared_ptr<const ParameterScaling> scaling,
                                   std::shared_ptr<tesk_clap_adapter::HostTail> host_tail, bool not_vst3, bool offline)
    : resources_(ports.inputs, ports.outputs, max_frames),
      processor_(std::move(processor)),
      pending_(std::move(pending)),
      scaling_(std::move(scaling)),
      host_tail_(std::move(host_tail)),
      not_vst3_(not_vst3),
      offline_(offline) {}

std::expected<ProcessStatus, PluginError> ProcessorAdapter::process(
    const tesk_clap_adapter::ProcessContext& context) noexcept {
  // Must come before the first segment, since run_segment gives the device windows into
  // resources_. The format it returns decides which of the two sample types the device is told to
  // use.
  auto width = kalvor_audio_buffer::prepare_input_buffers(resources_, context.audio);
  if (!width) {
    return std::unexpected(width.error());
  }
  const SampleWidth device_width =
      *width == tesk_clap_adapter::SampleFormat::F64 ? SampleWidth::F64 : SampleWidth::F32;
  const std::uint32_t frames = context.frames_count;

  // One walk over the host's list: events wait in `held_events_` until the transport event
  // that ends their segment (or the end of the block) runs it.
  held_events_.clear();
  std::optional<DeviceTransport> transport = play_head(context.transport, not_vst3_);
  std::uint32_t start = 0;
  std::optional<ProcessStatus> status;
  InputEvents events(context.input_events);
  // In a block of 512 frames with a note at 100, a transport event at 200 and a note at 300,
  // segments 0 to 200 and 200 to 512 are run, and the device sees each note at time 100 of its own
  // segment.
  while (auto event = events.next()) {
    if (event->kind == PluginEventKind::Transport) {
      // A transport event past the block cuts it at its end: segments stay inside the block.
      const std::uint32_t time = std::min(event->time, frames);
      // A transport event at the start of the current segment only replaces the transport, so no
      // empty segment is run.
      if (time > start) {
        auto ran = run_segment(context, device_width, start, time, transport);
        if (!ran) return std::unexpected(ran.error());
        status = *ran;
      }
      transport = play_head(*event->as<TransportInfo>(), not_vst3_);
      start = std::max(start, time);
      continue;
    }
    // Events at or past the block's end belong to no segment.
    if (event->time >= frames) {
      continue;
    }
    auto converted = device_event(*event, *scaling_);
    if (!converted) {
      continue;
    }
    // Hosts send their events in time order. One that comes after a transport event later
    // than itself belongs to a segment that has already run: it is given at the start of the
    // current one instead of being lost (a lost note-off is a hanging note).
    converted->time = std::max(converted->time, start);
    if (!held_events_.push(*converted)) {
      return std::unexpected(PluginError::message("core device input event buffer overflow"));
    }
  }
  // Skipped when a transport event has already cut the block at its end. With zero frames no
  // segment runs at all and the status falls back to Continue; otherwise the status of the last
  // segment run is returned.
  if (frames > start) {
    auto ran = run_segment(context, device_width, start, frames, transport);
    if (!ran) return std::unexpected(ran.error());
    status = *ran;
  }
  if (auto written = kalvor_audio_buffer::write_output_buffers(resources_, context.audio); !written) {
    return std::unexpected(written.error());
  }
  drain_param_output_queue(*pending_, context.output_events);
  return status.value_or(ProcessStatus::Continue);
}

std::expected<ProcessStatus, PluginError> ProcessorAdapter::run_segment(
    const tesk_clap_adapter::ProcessContext& context, SampleWidth width, std::uint32_t start, std::uint32_t end,
    const std::optional<DeviceTransport>& transport) noexcept {
  input_events_.clear();
  output_events_.clear();
  param_output_.clear();

  // The held events before `end` are this segment's, in the host's order, with times made
  // relative to it; the rest (at the transport time or later) stay held for a later segment.
  // Rewriting the held buffer in place is safe: an entry is only ever written at or before
  // the one being read.
  const std::span<const DeviceEvent> held = held_events_.items();
  held_events_.clear();
  for (const DeviceEvent& event : held) {
    // An event exactly at the end belongs to the next segment: with segments 0 to 200 and 200 to
    // 512, time 200 stays held now and is later given as 0.
    if (event.time >= end) {
      (void)held_events_.push(event);
      continue;
    }
    DeviceEvent relative = event;
    relative.time = event.time - start;
    if (!input_events_.push(relative)) {
      return std::unexpected(PluginError::message("core device input event buffer overflow"));
    }
  }

  // Both sample widths are passed as windows over the same frames, and width says which one to
  // use. The device sees the segment as a block of its own that starts at frame 0.
  sync_device::DeviceProcessContext device_context{
      width,
      {resources_.f32.window(start, end - start), resources_.f64.window(start, end - start)},
      &transport,
      &input_events_,
      &output_events_,
      &param_output_,
      offline_};
  auto outcome = processor_->process(device_context);
  if (!outcome) {
    return std::unexpected(map_realtime_error(outcome.error()));
  }
  if (outcome->tail_changed && host_tail_) {
    host_tail_->changed();
  }
  // The device counts from the segment's start: an event at 10 in a segment that starts at 200
  // goes to the host at 210.
  for (DeviceEvent& event : output_events_.items()) {
    event.time += start;
  }
  if (auto written = write_note_output(context.output_events, output_events_.items()); !written) {
    return std::unexpected(written.error());
  }
  return outcome->status;
}

// Collects the whole list before the processor is touched, so an overflow applies none of it. On
// an error the function returns before the drain, and queued output events wait for a later call.
std::expected<void, PluginError> ProcessorAdapter::flush_params(const clap_input_events* in,
                                                                const clap_output_events* out) noexcept {
  param_input_.clear();
  const bool all_taken = for_each_param_value(in, *scaling_, [this](std::uint32_t param_id, double value, auto time) {
    return param_input_.push({0, param_id, value, time});
  });
  if (!all_taken) {
    return std::unexpected(PluginError::message("core device parameter input event buffer overflow"));
  }
  auto tail_changed = processor_->apply_param_events(param_input_);
  if (!tail_changed) {
    return std::unexpected(map_realtime_error(tail_changed.error()));
  }
  if (*tail_changed && host_tail_) {
    host_tail_->changed();
  }
  drain_param_output_queue(*pending_, out);
  return {};
}

// ---------------------------------------------------------------------------------------

InactiveProcessorAdapter::InactiveProcessorAdapter(std::shared_ptr<sync_device::OwnerInterface> owner,
                                                   std::shared_ptr<PendingParamQueue> pending,
                                                   std::shared_ptr<const ParameterScaling> scaling)
    : owner_(std::move(owner)), pending_(std::move(pending)), scaling_(std::move(scaling)) {}

// Applies each value directly through the owner and ignores event times. A refused value does not
// stop the ones after it; the first error is kept and returned after the loop, and the drain is
// then skipped, so queued events stay for a later call.
std::expected<void, PluginError> InactiveProcessorAdapter::flush_params(const clap_input_events* in,
                                                                        const clap_output_events* out) noexcept {
  // The function is noexcept, so an exception thrown by the owner would end the program if it were
  // not turned into an error here.
  try {
    std::optional<PluginError> first_error;
    for_each_param_value(in, *scaling_, [&](std::uint32_t param_id, double value, auto) {
      if (auto applied = owner_->apply_param_input(param_id, value); !applied && !first_error) {
        first_error = map_device_error(applied.error());
      }
      return true;
    });
    if (first_error) {
      return std::unexpected(*first_error);
    }
    drain_param_output_queue(*pending_, out);
    return {};
  } catch (const std::exception&) {
    return std::unexpected(PluginError::message("core device operation failed"));
  }
}

}  // namespace tesk_core_device
