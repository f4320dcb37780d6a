/*
 * Checks how LevelFilter turns a comma-separated text of levels, targets and target=level pairs
 * into a limit for each target, and how it reads that text from the environment. The limit is a
 * number from 0 for off, through 1 for Error, to 5 for Trace; max_level() gives the highest one
 * any target can reach.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tesk_log/level_filter.hpp"

namespace tesk_log {
namespace {

struct Query {
  Level level;
  std::string_view target;
  bool admitted;
};

TEST(LevelFilter, Directives) {
  struct Case {
    std::optional<std::string_view> spec;
    std::uint8_t max_level;
    std::vector<Query> queries;
  };
  // An unset text means Info, an empty one only Error. The longest matching target decides: with
  // "info,a=off,a::b=error", a::b::c follows a::b and admits Error, while a::c follows a and
  // admits nothing. A repeated target takes its last level, and malformed parts are dropped, so
  // "a=loud,b=c=d" acts like an empty text.
  const Case cases[] = {
      {std::nullopt, 3, {{Level::Info, "a", true}, {Level::Warn, "", true}, {Level::Debug, "a", false}}},
      {"", 1, {{Level::Error, "a", true}, {Level::Warn, "a", false}}},
      {" , ", 1, {{Level::Error, "a", true}, {Level::Warn, "a", false}}},
      {"debug", 4, {{Level::Debug, "a", true}, {Level::Trace, "a", false}}},
      {"DeBuG", 4, {{Level::Debug, "a", true}}},
      {"warn,tesk_clap_adapter::abi=trace",
       5,
       {{Level::Info, "kestrane", false},
        {Level::Warn, "kestrane", true},
        {Level::Trace, "tesk_clap_adapter::abi::entry", true},
        {Level::Info, "tesk_clap_adapter::host", false}}},
      {"a=debug", 4, {{Level::Debug, "a::x", true}, {Level::Error, "b", false}}},
      {"info,a=off,a::b=error",
       3,
       {{Level::Error, "a::c", false}, {Level::Error, "a::b::c", true}, {Level::Warn, "a::b", false}}},
      {"a", 5, {{Level::Trace, "a", true}, {Level::Error, "b", false}}},
      {"a=", 5, {{Level::Trace, "a", true}}},
      {"a=debug,a=warn", 2, {{Level::Info, "a", false}, {Level::Warn, "a", true}}},
      {"a=loud,b=c=d", 1, {{Level::Error, "a", true}, {Level::Warn, "a", false}}},
      {"off", 0, {{Level::Error, "a", false}}},
  };
  for (const auto& c : cases) {
    const auto filter = LevelFilter::parse(c.spec);
    const std::string label(c.spec.value_or("<unset>"));
    EXPECT_EQ(filter.max_level(), c.max_level) << label;
    for (const auto& q : c.queries) {
      EXPECT_EQ(filter.enabled(q.level, q.target), q.admitted)
          << label << " level " << static_cast<int>(q.level) << " target " << q.target;
    }
  }
}

TEST(LevelFilter, ReadsTheEnvironment) {
  const char* old = std::getenv(kLogFilterVariable);
  // Copied before the first change, since setenv() may invalidate the pointer that getenv()
  // returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

  ::unsetenv(kLogFilterVariable);
  EXPECT_EQ(LevelFilter::from_environment().max_level(), 3);
  ::setenv(kLogFilterVariable, "", 1);
  EXPECT_EQ(LevelFilter::from_environment().max_level(), 1);
  ::setenv(kLogFilterVariable, "trace", 1);
  EXPECT_EQ(LevelFilter::from_environment().max_level(), 5);
  ::setenv(kLogFilterVariable, "trace\xff", 1);  // not valid text: as if unset
  EXPECT_EQ(LevelFilter::from_environment().max_level(), 3);

  // Restores unset as unset, because an empty value would mean a different filter to later tests.
  saved ? (void)::setenv(kLogFilterVariable, saved->c_str(), 1) : (void)::unsetenv(kLogFilterVariable);
}

}  // namespace
}  // namespace tesk_log
