/*
 * Makes, reads, writes and measures the audio that the test host feeds to a plug-in. A text spec
 * passes through split and number into a SignalGenerator, whose running frame index lets fill be
 * called block after block without a break in the signal; generate_signal runs one generator over
 * a whole buffer and copies the result to each channel. Files go through libsndfile, which handles
 * interleaved samples, while AudioData keeps one vector per channel, so reading and writing both
 * transpose. A bad spec or an unusable file comes back as a message in std::expected.
 */
#include "clap_test_host/audio.hpp"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include <fmt/format.h>

namespace clap_test_host {
namespace {

// std::from_chars stops at the first character it cannot use and also reads "inf" and "nan". The
// whole text must therefore be consumed and the value be finite: "-6" passes, while "6dB", "inf"
// and an empty text are refused.
std::expected<double, std::string> number(std::string_view text, std::string_view what) {
  double value = 0;
  const char* first = text.data();
  if (!text.empty() && text.front() == '+') ++first;  // "+6" reads as 6 dBFS
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::unexpected(fmt::format("{} '{}' is not a number", what, text));
  }
  return value;
}

// Empty parts are kept, so "sine::0" gives three parts and the empty frequency is reported by
// number. Even an empty text gives one part, which is why the caller may use front(). The parts
// are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto pos = text.find(separator, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

std::expected<SignalGenerator, std::string> SignalGenerator::parse(std::string_view spec, double sample_rate) {
  // Written as a negated range test so that NaN, which fails each comparison, is refused too.
  if (!(sample_rate >= 1000 && sample_rate <= 768000)) {
    return std::unexpected(fmt::format("sample rate {} is out of range", sample_rate));
  }
  SignalGenerator generator;
  generator.sample_rate_ = sample_rate;
  const auto parts = split(spec, ':');
  const std::string_view kind = parts.front();
  if (kind == "sine" && parts.size() == 3) {
    auto hz = number(parts[1], "frequency");
    if (!hz) return std::unexpected(hz.error());
    auto db = number(parts[2], "level");
    if (!db) return std::unexpected(db.error());
    // The frequency must lie strictly below half the sample rate: at 48000 Hz, 23999 passes and
    // 24000 does not.
    if (*hz <= 0 || *hz >= sample_rate / 2) return std::unexpected(fmt::format("frequency {} Hz is out of range", *hz));
    generator.kind_ = Kind::Sine;
    generator.hz_ = *hz;
    // Decibels to a linear factor: 0 dBFS gives 1.0, -20 gives 0.1 and -6 about 0.501.
    generator.amplitude_ = std::pow(10.0, *db / 20.0);
  } else if (kind == "noise" && parts.size() <= 2) {
    double db = -6.0;
    if (parts.size() == 2) {
      auto level = number(parts[1], "level");
      if (!level) return std::unexpected(level.error());
      db = *level;
    }
    generator.kind_ = Kind::Noise;
    generator.amplitude_ = std::pow(10.0, db / 20.0);
  } else if (kind == "impulse" && parts.size() == 1) {
    generator.kind_ = Kind::Impulse;
  } else if (kind == "silence" && parts.size() == 1) {
    generator.kind_ = Kind::Silence;
  } else if (kind == "beat" && parts.size() <= 2) {
    double db = 0.0;
    if (parts.size() == 2) {
      auto level = number(parts[1], "level");
      if (!level) return std::unexpected(level.error());
      db = *level;
    }
    generator.kind_ = Kind::Beat;
    generator.amplitude_ = std::pow(10.0, db / 20.0);
  } else {
    return std::unexpected(fmt::format("unknown signal '{}' (sine:<hz>:<dbfs>, noise[:<dbfs>], beat[:<dbfs>], impulse or silence)", spec));
  }
  return generator;
}

// The phase is computed from the frame index instead of being accumulated, so no rounding error
// builds up, and two calls of 256 frames give the same sine as one of 512.
void SignalGenerator::fill(std::span<float> out) noexcept {
  for (float& s : out) {
    switch (kind_) {
      case Kind::Sine:
        s = static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * hz_ * static_cast<double>(index_) / sample_rate_));
        break;
      case Kind::Noise: s = static_cast<float>(amplitude_ * uniform_(random_)); break;
      case Kind::Impulse: s = index_ == 0 ? 1.0f : 0.0f; break;
      case Kind::Silence: s = 0.0f; break;
      case Kind::Beat: {
        // A noise burst every quarter second, each louder or softer than the one before,
        // decaying over 60 ms, over a steady 110 Hz tone 20 dB down.
        const double t = static_cast<double>(index_) / sample_rate_;
        const auto beat = static_cast<std::uint64_t>(t * 4.0);
        const double since = t - static_cast<double>(beat) / 4.0;
        // (beat * 7) % 5 runs through 0, 2, 4, 1, 3, so the accents are 0.35, 0.675, 1.0, 0.5125
        // and 0.8375, and the pattern repeats after five beats (1.25 s).
        const double accent = 0.35 + 0.65 * static_cast<double>((beat * 7) % 5) / 4.0;
        const double burst = accent * std::exp(-since / 0.06) * uniform_(random_);
        const double tone = 0.1 * std::sin(2.0 * std::numbers::pi * 110.0 * t);
        // The sum is limited before it is scaled, so the peak stays within amplitude_ even where
        // burst and tone add up to more than 1.
        s = static_cast<float>(amplitude_ * std::clamp(burst + tone, -1.0, 1.0));
        break;
      }
    }
    ++index_;
  }
}

std::expected<AudioData, std::string> generate_signal(std::string_view spec, double sample_rate, double seconds,
                                                      std::uint32_t channels) {
  auto generator = SignalGenerator::parse(spec, sample_rate);
  if (!generator) return std::unexpected(generator.error());
  if (!(seconds > 0 && seconds <= 600)) return std::unexpected(fmt::format("duration {} s is out of range", seconds));
  if (channels == 0 || channels > 64) return std::unexpected(fmt::format("channel count {} is out of range", channels));

  const auto frames = static_cast<std::size_t>(std::llround(seconds * sample_rate));
  AudioData audio;
  audio.sample_rate = sample_rate;
  std::vector<float> samples(frames, 0.0f);
  generator->fill(samples);
  audio.channels.assign(channels, samples);
  return audio;
}

std::expected<AudioData, std::string> read_audio_file(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::unexpected(fmt::format("cannot read {}: {}", path, sf_strerror(nullptr)));
  if (info.channels <= 0 || info.channels > 64 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(file);
    return std::unexpected(fmt::format("{} has an unusable format", path));
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  AudioData audio;
  audio.sample_rate = info.samplerate;
  // Sized by the frames that were really read, so a file that ends before its header's frame count
  // gives shorter audio, not trailing zeros.
  audio.channels.assign(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(read)));
  for (sf_count_t i = 0; i < read; ++i) {
    for (int c = 0; c < info.channels; ++c) {
      audio.channels[c][static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * info.channels + c)];
    }
  }
  return audio;
}

std::expected<void, std::string> write_wav(const std::string& path, const AudioData& audio) {
  if (audio.channels.empty()) return std::unexpected(std::string("no audio to write"));
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(audio.sample_rate));
  info.channels = static_cast<int>(audio.channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return std::unexpected(fmt::format("cannot write {}: {}", path, sf_strerror(nullptr)));
  const std::size_t frames = audio.frames();
  std::vector<float> interleaved(frames * audio.channels.size());
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < audio.channels.size(); ++c) interleaved[i * audio.channels.size() + c] = audio.channels[c][i];
  }
  const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  const int closed = sf_close(file);
  // The result of closing counts as well, since closing can still write buffered data and the
  // header.
  if (written != static_cast<sf_count_t>(frames) || closed != 0) {
    return std::unexpected(fmt::format("cannot write {}: short write", path));
  }
  return {};
}

float peak(const AudioData& audio) noexcept {
  float result = 0.0f;
  for (const auto& channel : audio.channels) {
    for (const float s : channel) result = std::max(result, std::fabs(s));
  }
  return result;
}

// Zero has no logarithm and becomes minus infinity, which format_db prints as "-inf"; 0.5 gives
// about -6.02.
double to_dbfs(float value) noexcept {
  return value > 0.0f ? 20.0 * std::log10(static_cast<double>(value)) : -std::numeric_limits<double>::infinity();
}

std::string format_db(double db) {
  if (std::isinf(db)) return db < 0 ? "-inf" : "+inf";
  return fmt::format("{:+.2f}", db);
}

}  // namespace clap_test_host
