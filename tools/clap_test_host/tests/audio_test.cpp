/*
 * Checks signal generation, the WAV round trip and the parsing of parameter settings by calling
 * the library functions directly, without loading a plug-in. The first and last tests run tables
 * of cases, where a row states the input and the expected outcome. Peak levels are compared in
 * dBFS with a tolerance, while single samples and parsed numbers must match exactly.
 */
#include "clap_test_host/audio.hpp"
#include "clap_test_host/host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace clap_test_host {
namespace {

TEST(Signals, LevelsAndShapesMatchTheirSpecification) {
  struct Case {
    const char* spec;
    double peak_db;
  };
  const Case cases[] = {{"sine:1000:-6", -6.0}, {"sine:100:+6", 6.0}, {"noise:-12", -12.0}, {"impulse", 0.0}};
  for (const Case& c : cases) {
    auto audio = generate_signal(c.spec, 48000, 1.0, 2);
    ASSERT_TRUE(audio.has_value()) << c.spec << ": " << audio.error();
    EXPECT_EQ(audio->frames(), 48000u);
    EXPECT_EQ(audio->channels.size(), 2u);
    EXPECT_NEAR(to_dbfs(peak(*audio)), c.peak_db, 0.05) << c.spec;
  }
  auto impulse = generate_signal("impulse", 48000, 0.01, 1);
  ASSERT_TRUE(impulse.has_value());
  EXPECT_EQ(impulse->channels[0][0], 1.0f);
  EXPECT_EQ(impulse->channels[0][1], 0.0f);

  // 30000 Hz is above 24000 Hz, half the sample rate; the other rows have missing, extra or
  // non-numeric fields or an unknown name.
  for (const char* bad : {"sine", "sine:x:0", "sine:30000:0", "noise:1:2", "impulse:1", "square", ""}) {
    EXPECT_FALSE(generate_signal(bad, 48000, 1.0, 2).has_value()) << bad;
  }
  EXPECT_FALSE(generate_signal("impulse", 48000, 0.0, 2).has_value());
  EXPECT_FALSE(generate_signal("impulse", 10, 1.0, 2).has_value());
}

TEST(Signals, WavKeepsSamplesAboveFullScale) {
  const auto path = std::filesystem::temp_directory_path() / ("clap_test_host_wav_" + std::to_string(::getpid()) + ".wav");
  // +6 dBFS is a peak of about 1.995, which a format limited to ±1 would clip.
  auto audio = generate_signal("sine:440:6", 44100, 0.1, 2);
  ASSERT_TRUE(audio.has_value());
  ASSERT_TRUE(write_wav(path.string(), *audio).has_value());
  auto back = read_audio_file(path.string());
  // Removed before the next assertion can return early, so a failed read leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->sample_rate, 44100);
  ASSERT_EQ(back->frames(), audio->frames());
  EXPECT_EQ(back->channels[1][17], audio->channels[1][17]);
  EXPECT_NEAR(to_dbfs(peak(*back)), 6.0, 0.05);
  EXPECT_EQ(format_db(to_dbfs(0.0f)), "-inf");
  EXPECT_EQ(format_db(-3.0), "-3.00");
}

TEST(ParamSettings, ParsesIdOrNameAFiniteValueAndWhenItArrives) {
  struct Case {
    const char* text;
    bool ok;
    const char* key;
    double value;
    double at_seconds;
  };
  // The key ends at the last '=', so "a=b=1" sets "a=b". A time after '@' is optional and defaults
  // to 0, but once '@' is there it must be a complete, non-negative number.
  const Case cases[] = {
      {"Gain=-6", true, "Gain", -6.0, 0},     {"7=0.5", true, "7", 0.5, 0},
      {"a=b=1", true, "a=b", 1.0, 0},         {"Gain=", false, "", 0, 0},
      {"=3", false, "", 0, 0},                {"Gain", false, "", 0, 0},
      {"Gain=1x", false, "", 0, 0},           {"Gain=nan", false, "", 0, 0},
      {"Gain=inf", false, "", 0, 0},          {"9=1@0.25", true, "9", 1.0, 0.25},
      {"Gain=-6@", false, "", 0, 0},          {"Gain=-6@-1", false, "", 0, 0},
      {"Gain=-6@1s", false, "", 0, 0},        {"Gain=@1", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    auto parsed = parse_param_setting(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parsed->key, c.key);
      EXPECT_EQ(parsed->value, c.value);
      EXPECT_EQ(parsed->at_seconds, c.at_seconds);
    }
  }
}

}  // namespace
}  // namespace clap_test_host
