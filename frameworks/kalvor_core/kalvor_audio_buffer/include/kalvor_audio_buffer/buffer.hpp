// The device's own audio storage and the windows through which it reads and writes it.
//
// At activation the framework allocates channel storage for every device port, in both
// sample widths, for the largest block the host may send. A device sees one segment of a
// block through a ResourceView; moving the window costs three numbers, nothing is copied:
//
//     kalvor_audio_buffer::AudioPortBufferResource<float> resource({2}, {2}, 512);
//     auto segment = resource.window(128, 256);            // samples [128, 384)
//     auto out = segment.output(0);                        // AudioBufferView<float>
//     for (float& sample : *out->channel(0)) sample *= 0.5F;
//
// The limits named with their assertion texts are programming errors: violating one throws
// std::logic_error with that text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace kalvor_audio_buffer {

[[noreturn]] void assertion_failed(const char* text);

// A window over the channels of one port in one sample width.
template <class T>
class AudioBufferView {
 public:
  AudioBufferView() = default;
  AudioBufferView(std::span<T* const> channels, std::uint64_t original_block_size) noexcept
      : channels_(channels),
        channel_count_(channels.size()),
        original_block_size_(original_block_size),
        block_size_(original_block_size) {}

  std::uint64_t channel_count() const noexcept { return channel_count_; }
  std::uint64_t original_block_size() const noexcept { return original_block_size_; }
  std::uint64_t block_size() const noexcept { return block_size_; }
  std::uint64_t offset() const noexcept { return offset_; }

  // Samples [offset, offset + block_size) of one channel; none beyond the channel count.
  std::optional<std::span<T>> channel(std::uint64_t index) const noexcept {
    if (index >= channel_count_) {
      return std::nullopt;
    }
    return std::span<T>(channels_[index] + offset_, block_size_);
  }

  // A view moved by `offset` from this one's offset, `size` samples long, or (without a
  // size) reaching to the end of the whole storage.
  AudioBufferView slice(std::uint64_t offset, std::optional<std::uint64_t> size = std::nullopt) const {
    const std::uint64_t new_offset = offset_ + offset;
    if (new_offset > original_block_size_) {
      assertion_failed("assertion failed: offset <= self.original_block_size");
    }
    const std::uint64_t new_size = size ? *size : original_block_size_ - new_offset;
    if (new_size > original_block_size_ - new_offset) {
      assertion_failed("assertion failed: offset + block_size <= self.original_block_size");
    }
    AudioBufferView view = *this;
    view.offset_ = new_offset;
    view.block_size_ = new_size;
    return view;
  }

 private:
  std::span<T* const> channels_;
  std::uint64_t channel_count_ = 0;
  std::uint64_t original_block_size_ = 0;
  std::uint64_t block_size_ = 0;
  std::uint64_t offset_ = 0;
};

template <class T>
class AudioPortBufferResource;

// The ports of a resource seen through one window.
template <class T>
class ResourceView {
 public:
  ResourceView(const AudioPortBufferResource<T>* resource, std::uint64_t offset, std::uint64_t block_size) noexcept
      : resource_(resource), offset_(offset), block_size_(block_size) {}

  std::size_t input_count() const noexcept { return resource_->input_count(); }
  std::size_t output_count() const noexcept { return resource_->output_count(); }
  std::optional<AudioBufferView<T>> input(std::size_t index) const noexcept {
    return moved(resource_->input_port_view(index));
  }
  std::optional<AudioBufferView<T>> output(std::size_t index) const noexcept {
    return moved(resource_->output_port_view(index));
  }
  std::uint64_t resource_block_size() const noexcept { return resource_->block_size(); }
  std::uint64_t offset() const noexcept { return offset_; }
  std::uint64_t block_size() const noexcept { return block_size_; }

 private:
  std::optional<AudioBufferView<T>> moved(const AudioBufferView<T>* port) const noexcept {
    if (port == nullptr) {
      return std::nullopt;
    }
    // Within the resource by construction of the window: no check can fail here.
    AudioBufferView<T> view = *port;
    return view.slice(offset_, block_size_);
  }

  const AudioPortBufferResource<T>* resource_;
  std::uint64_t offset_;
  std::uint64_t block_size_;
};

// Owned, zeroed channel storage for every device port in one sample width.
template <class T>
class AudioPortBufferResource {
 public:
  AudioPortBufferResource(std::span<const std::uint32_t> input_channels,
                          std::span<const std::uint32_t> output_channels, std::uint64_t block_size)
      : block_size_(block_size) {
    build(inputs_, input_channels);
    build(outputs_, output_channels);
  }
  AudioPortBufferResource(const AudioPortBufferResource&) = delete;
  AudioPortBufferResource& operator=(const AudioPortBufferResource&) = delete;

  std::uint64_t block_size() const noexcept { return block_size_; }
  std::size_t input_count() const noexcept { return inputs_.size(); }
  std::size_t output_count() const noexcept { return outputs_.size(); }

  ResourceView<T> window(std::uint64_t offset, std::uint64_t new_block_size) const {
    if (offset > block_size_) {
      assertion_failed("assertion failed: offset <= self.block_size()");
    }
    if (new_block_size > block_size_ - offset) {
      assertion_failed("assertion failed: new_block_size + offset <= self.block_size()");
    }
    return ResourceView<T>(this, offset, new_block_size);
  }
  ResourceView<T> whole() const noexcept { return ResourceView<T>(this, 0, block_size_); }

  const AudioBufferView<T>* input_port_view(std::size_t index) const noexcept {
    return index < inputs_.size() ? &inputs_[index].view : nullptr;
  }
  const AudioBufferView<T>* output_port_view(std::size_t index) const noexcept {
    return index < outputs_.size() ? &outputs_[index].view : nullptr;
  }
  std::uint32_t input_channel_count(std::size_t index) const noexcept {
    return index < inputs_.size() ? static_cast<std::uint32_t>(inputs_[index].pointers.size()) : 0;
  }
  std::uint32_t output_channel_count(std::size_t index) const noexcept {
    return index < outputs_.size() ? static_cast<std::uint32_t>(outputs_[index].pointers.size()) : 0;
  }
  // The whole storage of one channel (block_size samples).
  T* input_channel(std::size_t port, std::size_t channel) const noexcept { return inputs_[port].pointers[channel]; }
  T* output_channel(std::size_t port, std::size_t channel) const noexcept {
    return outputs_[port].pointers[channel];
  }

 private:
  struct Port {
    std::vector<T> storage;
    std::vector<T*> pointers;
    AudioBufferView<T> view;
  };

  void build(std::vector<Port>& ports, std::span<const std::uint32_t> channels) {
    ports.resize(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
      Port& port = ports[i];
      port.storage.assign(static_cast<std::size_t>(channels[i]) * block_size_, T{});
      port.pointers.resize(channels[i]);
      for (std::size_t c = 0; c < channels[i]; ++c) {
        port.pointers[c] = port.storage.data() + c * block_size_;
      }
      port.view = AudioBufferView<T>(std::span<T* const>(port.pointers), block_size_);
    }
  }

  std::uint64_t block_size_;
  std::vector<Port> inputs_;
  std::vector<Port> outputs_;
};

}  // namespace kalvor_audio_buffer
