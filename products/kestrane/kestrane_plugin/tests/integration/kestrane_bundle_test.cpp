// The shipped bundle in the test host: loaded through its CLAP entry, rendered, saved and
// restored, and compared with the clipper processor run directly in this process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <cmath>
#include <map>
#include <numbers>

#include "clap_test_host/audio.hpp"
#include "clap_test_host/host.hpp"
#include "kestrane_core_device/clipper_processor.hpp"
#include "kestrane_core_device/state_properties.hpp"
#include "kestrane_plugin/plugin.hpp"
#include "tesk_core_device/state.hpp"

namespace kestrane_plugin {
namespace {

using namespace clap_test_host;

// Used by both the host render and the direct one. The sample-exact comparison needs both to cut
// the signal at the same places: 12000 frames make 46 full blocks and a last one of 224.
constexpr std::uint32_t kBlock = 256;

struct Setting {
  // Keyed by parameter id, with the normalized values the host sees: 0.25 for Input Gain is 0 dB,
  // for example.
  std::map<std::uint32_t, double> params;
  kestrane_core_device::OversamplingSettings oversampling;
  // Goes into the saved state only; render_directly() does not read it.
  kestrane_core_device::KestraneGainLinkMode gain_link = kestrane_core_device::KestraneGainLinkMode::Independent;
};

// Builds the state a host would hand back on load, with the device's own writers. Oversampling and
// gain link have no parameter id in these tests, so the state is how they reach an instance.
std::vector<std::uint8_t> state_bytes(const Setting& setting) {
  tesk_core_device::sync_device::DeviceStateRecord record;
  record.device_state_version = 1;
  record.params = setting.params;
  auto put = [&](std::string_view key, const std::string& text) {
    record.custom_properties[std::string(key)] = {text.begin(), text.end()};
  };
  put(kestrane_core_device::kStateMetaProperty, *kestrane_core_device::write_state_meta({}));
  put(kestrane_core_device::kOversamplingProperty, *kestrane_core_device::write_oversampling_state(setting.oversampling));
  // Fixed for every setting; the round-trip test expects this same id and name in what the
  // instance saves.
  put(kestrane_core_device::kActivePresetProperty,
      *kestrane_core_device::write_active_preset_state({"user:1700000000000", "Loud Drums"}));
  put(kestrane_core_device::kGainLinkProperty, *kestrane_core_device::write_gain_link_state({setting.gain_link}));
  const std::string bytes = tesk_core_device::encode_persistent_state(record);
  return {bytes.begin(), bytes.end()};
}

// The same processing without a host: the clipper processor fed block by block.
AudioData render_directly(const Setting& setting, const AudioData& input) {
  auto params = std::make_shared<kestrane_core_device::ClipperParameters>();
  // Maps the ids used in the state to the processor's fields. Any id not listed, 9 among them,
  // lands on bypass, so a new parameter needs its own case here.
  auto field = [&](std::uint32_t id) -> std::atomic<double>& {
    switch (id) {
      case 1: return params->input_gain;
      case 2: return params->output_gain;
      case 4: return params->saturation;
      case 5: return params->threshold;
      case 7: return params->dry_wet;
      default: return params->bypass;
    }
  };
  for (const auto& [id, value] : setting.params) field(id).store(value);
  // The custom factor is not passed on, so the direct render suits only settings whose mode does
  // not depend on it.
  params->request_oversampling(setting.oversampling.mode, setting.oversampling.filter_order,
                               setting.oversampling.adaa_enabled);
  auto telemetry = kestrane_core_device::new_telemetry_atomics();
  kestrane_core_device::mark_telemetry_active(*telemetry, input.sample_rate);
  auto processor = kestrane_core_device::build_processor(params, telemetry, kBlock, input.sample_rate);
  AudioData output{input.sample_rate, std::vector<std::vector<float>>(2, std::vector<float>(input.frames()))};
  for (std::size_t start = 0; start < input.frames(); start += kBlock) {
    // The last block is cut to the frames that remain, so neither side reads or writes past its
    // buffers.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, input.frames() - start));
    // Reads channels 0 and 1 without a check: the input must have at least two.
    const float* in[2] = {input.channels[0].data() + start, input.channels[1].data() + start};
    float* out[2] = {output.channels[0].data() + start, output.channels[1].data() + start};
    auto status = processor->process(std::span<const float* const>(in), std::span<float* const>(out), n, {});
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_TRUE(status);
  }
  return output;
}

class KestraneBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the final name over the X characters in place.
    char pattern[] = "/tmp/kestrane-bundle-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      // Copied into a string before the variable is unset, since the pointer from getenv may not
      // survive that.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    // The user folders are their defaults below this HOME.
    for (const char* name : {"HOME", "TMPDIR"}) {
      std::filesystem::create_directories(root_ / name);
      ::setenv(name, (root_ / name).c_str(), 1);
    }
    // Opened only after the environment points into the temporary folder, so code that looks up
    // the user folders while loading finds those and not the real ones.
    auto bundle = Bundle::open(KESTRANE_BUNDLE_PATH);
    ASSERT_TRUE(bundle) << bundle.error().display();
    bundle_ = std::move(*bundle);
  }
  void TearDown() override {
    // The bundle goes first, while its folders and variables are still in place. Instances are
    // locals of the test bodies, so they are already gone by now.
    bundle_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(root_);
  }
  // Returns null after recording a failure, so each caller has to check before use.
  std::unique_ptr<Instance> make_instance() {
    auto instance = Instance::create(*bundle_, host_, kKestraneClapId);
    EXPECT_TRUE(instance) << instance.error().display();
    return instance ? std::move(*instance) : nullptr;
  }

  Host host_;
  std::unique_ptr<Bundle> bundle_;
  std::filesystem::path root_;
  // An empty value marks a variable that was not set before; TearDown unsets it again instead of
  // leaving it as an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(KestraneBundleTest, OffersTheOnePlugInWithItsParametersAndPorts) {
  ASSERT_EQ(bundle_->plugins().size(), 1U);
  auto instance = make_instance();
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->plugin()->desc->version, "1.1.1");
  auto params = instance->params();
  ASSERT_TRUE(params);
  EXPECT_EQ(params->size(), 6U);
  auto ports = instance->audio_ports();
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports->inputs.size(), 1U);
  ASSERT_EQ(ports->outputs.size(), 1U);
  EXPECT_EQ(ports->inputs[0].channels, 2U);
  EXPECT_EQ(instance->latency(), 0U);
  EXPECT_NE(instance->plugin()->get_extension(instance->plugin(), "clap.gui"), nullptr);
}

TEST_F(KestraneBundleTest, RendersLikeTheClipperAtEveryOversamplingFactor) {
  // The last field is the level in dB: +3 gives a peak of about 1.41, loud enough for the clipper
  // to have work to do.
  auto input = generate_signal("sine:220:3", 48000, 0.25, 2);
  ASSERT_TRUE(input);
  const std::map<std::uint32_t, double> params{{1, 0.6}, {2, 0.7}, {4, 0.4}, {5, 0.5}, {7, 0.9}, {9, 0.0}};
  const Setting settings[] = {
      {params, {0, 8, 8, false}},
      {params, {1, 8, 8, true}},
      {params, {2, 8, 12, false}},
  };
  for (const auto& setting : settings) {
    // A fresh instance for each setting, so no filter history or earlier oversampling choice
    // carries over.
    auto instance = make_instance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->load_state(state_bytes(setting)));
    auto report = render(*instance, *input, RenderSettings{.block_size = kBlock});
    ASSERT_TRUE(report) << report.error().display();
    const AudioData direct = render_directly(setting, *input);
    ASSERT_EQ(report->output.channels.size(), 2U);
    double peak_in = 0, peak_out = 0;
    for (std::size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(report->output.channels[c].size(), direct.channels[c].size());
      for (std::size_t i = 0; i < direct.channels[c].size(); ++i) {
        // Exact equality on purpose: both sides run the same processing on the same blocks, so a
        // single differing bit means that the plug-in layer changed the sound.
        ASSERT_EQ(report->output.channels[c][i], direct.channels[c][i])
            << "mode " << setting.oversampling.mode << " channel " << c << " sample " << i;
        peak_in = std::max(peak_in, std::abs(static_cast<double>(input->channels[c][i])));
        peak_out = std::max(peak_out, std::abs(static_cast<double>(direct.channels[c][i])));
      }
    }
    // Guards against a hollow match. If both paths merely passed the input through, every sample
    // would agree, but the peak would not fall.
    EXPECT_LT(peak_out, peak_in) << "mode " << setting.oversampling.mode;
  }
}

// One render of a quiet sine through the bundle (at the default 4x oversampling), against
// levels worked out from the parameter laws alone. Saturation 12 dB with Threshold -12 dB keeps
// the sine in the curve's linear part, so the wet signal is the dry one times 10^(12/20); Dry/Wet
// 25 % mixes the two, Output Gain -6 dB scales the mix. Bypass, switched on at 0.25 s, then
// crossfades over 5 ms (240 samples) to the untouched input and stays on it bit for bit.
TEST_F(KestraneBundleTest, RendersTheLevelsOfOutputGainDryWetAndTheBypassCrossfade) {
  constexpr double kRate = 48000.0;
  // In samples at 48 kHz: 0.25 s is 12000 and 5 ms is 240. Sample 12000 lies 224 samples into a
  // block of 256, so the switch has to take effect inside a block and not at its edge.
  constexpr std::size_t kSwitch = 12000, kRamp = 240;
  auto input = generate_signal("sine:1000:-26", kRate, 0.3, 2);
  ASSERT_TRUE(input);
  auto instance = make_instance();
  ASSERT_NE(instance, nullptr);
  const RenderSettings settings{.block_size = kBlock,
                                .params = {{"1", 0.25},         // Input Gain 0 dB
                                           {"4", 1.0},          // Saturation 12 dB
                                           {"5", 0.5},          // Threshold -12 dB
                                           {"7", 0.25},         // Dry/Wet 25 %
                                           {"2", 0.625},        // Output Gain -6 dB
                                           {"9", 1.0, 0.25}}};  // Bypass on at 0.25 s
  auto report = render(*instance, *input, settings);
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_EQ(report->output.channels.size(), 2U);
  const double amplitude = std::pow(10.0, -26.0 / 20.0);
  // About 0.501 * (0.75 + 0.25 * 3.981) = 0.875, or -1.16 dB. Adding the shares like this holds
  // only while dry and wet are in phase. The wet sine peaks at -26 + 12 = -14 dB, below the -12 dB
  // threshold.
  const double level = std::pow(10.0, -6.0 / 20.0) * (0.75 + 0.25 * std::pow(10.0, 12.0 / 20.0));

  const double w = 2.0 * std::numbers::pi * 1000.0 / kRate;
  for (std::size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const auto& x = input->channels[c];
    const auto& out = report->output.channels[c];
    // Before the switch the output is a steady sine (the filters delay it); its amplitude and
    // phase by least squares over the stretch after the filters have settled.
    double ss = 0, sc = 0, cc = 0, os = 0, oc = 0;
    // Skips the first 50 ms. The 9600 samples left are 200 whole periods of 48 samples, so sine
    // and cosine are nearly independent and the determinant below stays far from zero.
    for (std::size_t n = 2400; n < kSwitch; ++n) {
      const double s = std::sin(w * static_cast<double>(n)), k = std::cos(w * static_cast<double>(n));
      ss += s * s;
      sc += s * k;
      cc += k * k;
      os += out[n] * s;
      oc += out[n] * k;
    }
    const double det = ss * cc - sc * sc;
    // Solves the two normal equations for out = a*sin + b*cos. Amplitude is hypot(a, b) whatever
    // the delay, because delay only shifts weight between a and b.
    const double a = (os * cc - oc * sc) / det, b = (oc * ss - os * sc) / det;
    // Also continues the sine past the switch, where the processed signal can no longer be seen on
    // its own but is needed to predict the crossfade.
    const auto processed = [&](std::size_t n) {
      return a * std::sin(w * static_cast<double>(n)) + b * std::cos(w * static_cast<double>(n));
    };
    EXPECT_NEAR(20.0 * std::log10(std::hypot(a, b) / amplitude), 20.0 * std::log10(level), 0.01);
    // The level alone would not show distortion or clicks; this holds every sample to the fitted
    // sine.
    for (std::size_t n = 2400; n < kSwitch; ++n) ASSERT_NEAR(out[n], processed(n), 1e-5) << "sample " << n;
    // The crossfade: the bypass share rises by 1/240 per sample, from the switch's own sample on.
    for (std::size_t n = kSwitch; n < kSwitch + kRamp; ++n) {
      // Sample 12000 has share 1/240 and sample 12239 has 240/240.
      const double share = static_cast<double>(n - kSwitch + 1) / static_cast<double>(kRamp);
      ASSERT_NEAR(out[n], processed(n) + (x[n] - processed(n)) * share, 1e-5) << "sample " << n;
    }
    // Then the input itself, undelayed.
    for (std::size_t n = kSwitch + kRamp - 1; n < x.size(); ++n) ASSERT_EQ(out[n], x[n]) << "sample " << n;
  }
}

// Every parameter and every custom property survives save and load through the host's state
// extension, and a restored instance saves the same bytes again.
TEST_F(KestraneBundleTest, StateOfANonDefaultInstanceRoundTripsByteForByte) {
  const Setting setting{{{1, 0.3}, {2, 0.6}, {4, 0.25}, {5, 0.7}, {7, 0.5}, {9, 1.0}},
                        {2, 8, 10, true},
                        kestrane_core_device::KestraneGainLinkMode::Linked};
  // Written out as text rather than made with the device's writers, so a change of key name, key
  // order or spacing in the stored form shows up here.
  const std::map<std::string, std::string> properties = {
      {"kestrane.state-meta", R"({"device_schema_version":1})"},
      {"kestrane.oversampling", R"({"mode":2,"custom_factor":8,"filter_order":10,"adaa_enabled":true})"},
      {"kestrane.active-preset", R"({"preset_id":"user:1700000000000","name":"Loud Drums"})"},
      {"kestrane.gain-link", R"({"mode":"linked"})"},
  };
  // A failed decode is recorded and gives empty maps, so the comparisons after it fail too instead
  // of reading a missing value.
  auto decoded_state = [](const std::vector<std::uint8_t>& bytes) {
    auto decoded =
        tesk_core_device::decode_persistent_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(decoded);
    std::map<std::string, std::string> texts;
    if (decoded) {
      for (const auto& [key, value] : decoded->custom_properties) texts[key] = std::string(value.begin(), value.end());
    }
    return std::pair{decoded ? decoded->params : std::map<std::uint32_t, double>{}, texts};
  };

  auto first = make_instance();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->load_state(state_bytes(setting)));
  auto saved = first->save_state();
  ASSERT_TRUE(saved);
  const auto [params, texts] = decoded_state(*saved);
  // Exact doubles: saving must not round a value such as 0.3.
  EXPECT_EQ(params, setting.params);
  EXPECT_EQ(texts, properties);

  auto second = make_instance();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->load_state(*saved));
  // Reads the live parameters of the restored instance, which the comparison of saved bytes alone
  // would not prove.
  for (const auto& [id, value] : setting.params) EXPECT_EQ(*second->param_value(id), value) << id;
  auto again = second->save_state();
  ASSERT_TRUE(again);
  // Compares two saves by the plug-in itself. The state built by hand above is compared by content
  // only, so its bytes may differ.
  EXPECT_EQ(*again, *saved);
  const auto [params_again, texts_again] = decoded_state(*again);
  EXPECT_EQ(params_again, setting.params);
  EXPECT_EQ(texts_again, properties);
}

}  // namespace
}  // namespace kestrane_plugin
