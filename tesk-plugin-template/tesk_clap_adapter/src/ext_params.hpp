// The host's input event list with parameter events whose value is not a finite number
// taken out, so that no NaN or infinity reaches the signal path. Lives on the stack of the
// call that made it; allocates nothing.
//
//     FiniteParamEvents finite(in);               // logs each dropped event to the ring
//     processor->flush_params(finite.list(), out);
#pragma once

#include <clap/events.h>

#include <cstdint>

namespace tesk_clap_adapter {

class FiniteParamEvents {
 public:
  explicit FiniteParamEvents(const clap_input_events* source) noexcept;
  FiniteParamEvents(const FiniteParamEvents&) = delete;
  FiniteParamEvents& operator=(const FiniteParamEvents&) = delete;

  // The source itself when nothing was dropped (or it cannot be read), else the filtered view.
  const clap_input_events* list() const noexcept { return dropped_ == 0 ? source_ : &record_; }
  std::uint32_t dropped() const noexcept { return dropped_; }

 private:
  static std::uint32_t size(const clap_input_events* list) noexcept;
  static const clap_event_header* get(const clap_input_events* list, std::uint32_t index) noexcept;
  const clap_event_header* source_event(std::uint32_t index) const noexcept;

  clap_input_events record_{};
  const clap_input_events* source_;
  std::uint32_t source_len_ = 0;
  std::uint32_t kept_ = 0;
  std::uint32_t dropped_ = 0;
  // Where the last lookup ended, so that reading in order stays linear.
  mutable std::uint32_t cursor_kept_ = 0;
  mutable std::uint32_t cursor_source_ = 0;
};

// A parameter value or modulation event whose value is not finite.
bool is_non_finite_param_event(const clap_event_header* header) noexcept;

}  // namespace tesk_clap_adapter
