// Audio for the test host: generated test signals, WAV files and peak measurement.
#pragma once

#include <cstdint>
#include <expected>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clap_test_host {

struct AudioData {
  double sample_rate = 48000;
  std::vector<std::vector<float>> channels;  // all of equal length

  std::size_t frames() const noexcept { return channels.empty() ? 0 : channels.front().size(); }
};

// An endless test signal: "sine:<hz>:<dbfs>", "noise[:<dbfs>]" (white, fixed seed), "beat[:<dbfs>]"
// (noise bursts of changing loudness four times a second over a low tone, peaking at the
// level: meters and clip trace move as with music), "impulse" (one full-scale sample, then
// silence) or "silence". `fill` neither allocates nor locks, so an
// audio thread can call it.
class SignalGenerator {
 public:
  static std::expected<SignalGenerator, std::string> parse(std::string_view spec, double sample_rate);
  // The next samples of the signal.
  void fill(std::span<float> out) noexcept;

 private:
  enum class Kind { Sine, Noise, Impulse, Silence, Beat };
  Kind kind_ = Kind::Impulse;
  double sample_rate_ = 48000, hz_ = 0, amplitude_ = 1;
  std::uint64_t index_ = 0;
  std::mt19937 random_{12345};
  std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
};

// `seconds` of a signal of SignalGenerator.
std::expected<AudioData, std::string> generate_signal(std::string_view spec, double sample_rate,
                                                      double seconds, std::uint32_t channels);

std::expected<AudioData, std::string> read_audio_file(const std::string& path);
// Writes 32-bit float WAV, which keeps samples above full scale.
std::expected<void, std::string> write_wav(const std::string& path, const AudioData& audio);

// Largest absolute sample over all channels.
float peak(const AudioData& audio) noexcept;
// 20·log10(peak), -infinity for silence.
double to_dbfs(float peak) noexcept;
std::string format_db(double db);

}  // namespace clap_test_host
