/*
 * Runs the command line of a CLAP test host: it turns the arguments into one Options value and
 * hands that to the function for the named command. The commands that drive a plug-in directly
 * hold bundle, host and instance in a Session, while measuring and checking pass the bundle on to
 * run_measure and run_checks. Helpers hand errors back as std::expected values; the command
 * functions throw them, and run_cli catches them and picks the exit code. A command that ran to
 * its end can still fail, because finish turns complaints recorded by the host into a failing
 * code.
 */
#include "clap_test_host/cli.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "clap_test_host/check.hpp"
#include "clap_test_host/editor.hpp"
#include "clap_test_host/host.hpp"

namespace clap_test_host {
namespace {

// Codes run_cli returns. kFailed covers both an error that stopped the command and a completed run
// with a bad outcome; kUsage means the arguments were wrong and goes together with the usage text.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Kept by hand next to parse, so an option added or changed there has to be changed here as well.
constexpr const char* kUsageText =
    "usage:\n"
    "  clap_test_host list <bundle>\n"
    "  clap_test_host render <bundle> [--plugin id] [--in file.wav | --signal sine:hz:dbfs|noise|impulse]\n"
    "                 [--seconds s] [--rate hz] [--block n] [--double] [--param id_or_name=value[@seconds] ...]\n"
    "                 --out out.wav\n"
    "  clap_test_host state-save <bundle> [--plugin id] [--param id_or_name=value ...] <file>\n"
    "  clap_test_host state-load <bundle> [--plugin id] <file>\n"
    "  clap_test_host demo <bundle>\n"
    "  clap_test_host check <bundle> [--plugin id] [--only check ...] [--seed n]\n"
    "  clap_test_host editor <bundle> [--plugin id] [--size WxH] [--scale s] [--seconds s] [--until-log text]\n"
    "                 [--screenshot out.png] [--no-host-loop] [--print-params] [--params-file path]\n"
    "                 [--wakeups-file path]\n"
    "                 [--signal sine:hz:dbfs|noise|impulse [--rate hz] [--block n]] [--reopen-after s]\n"
    "                 [--until-file path] [--stop-helper] [--strict] [--kill-helper-after s] [--commands-file path]\n"
    "                 [--hide-show-after s] [--refuse-resize]\n"
    "  clap_test_host measure <bundle> [--plugin id] [--instances n] [--editors n] [--size WxH] [--scale s]\n"
    "                 [--signal sine:hz:dbfs|noise|beat|silence [--rate hz] [--block n]] [--settle s] [--seconds s]\n"
    "                 [--stagger s] [--unmap] [--no-host-loop]\n";

// One flat set of options for every command. parse does not tie an option to a command, so an
// option that the chosen command never reads is accepted without effect.
struct Options {
  std::string command, bundle;
  std::vector<std::string> positional;
  // An empty optional means the option was not given, which lets each command pick its own
  // fallback or insist on a value.
  std::optional<std::string> plugin, in, signal, out;
  // These seconds apply to a generated render signal. EditorOptions and MeasureOptions hold their
  // own defaults, which stay in force until --seconds overwrites them.
  double seconds = 2.0, rate = 48000.0;
  std::uint32_t block = 512;
  bool use_double = false;
  std::vector<ParamSetting> params;
  std::vector<std::string> only;
  // A fixed default, so two check runs without --seed hand run_checks the same seed.
  std::uint32_t seed = 20240611;
  EditorOptions editor;
  MeasureOptions measure;
};

// Thrown or returned when the arguments are at fault. It has no base class, so run_cli needs a
// separate handler for it; the std::exception handler would not catch it.
struct UsageError {
  std::string message;
};

// Expects the command at index 0 and the bundle at index 1, so the program name must already be
// removed. Scalar options given twice keep the last value, while --param, --only and positional
// arguments accumulate in order.
std::expected<Options, UsageError> parse(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::unexpected(UsageError{"missing command or bundle"});
  Options o;
  o.command = args[0];
  o.bundle = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not see it again. The
    // reference a stays bound to the option itself, which keeps it usable in error messages after
    // the move. The next argument is taken as it is, even when it begins with two dashes.
    auto value = [&]() -> std::expected<std::string, UsageError> {
      if (i + 1 >= args.size()) return std::unexpected(UsageError{fmt::format("{} needs a value", a)});
      return args[++i];
    };
    auto number = [&](double& target) -> std::expected<void, UsageError> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // The whole text must be consumed: "48k" yields 48 but stops at the k and is refused.
      // from_chars ignores the locale and accepts no leading plus sign or blank, but it does
      // accept exponents, so "1e3" is 1000.
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), target);
      if (ec != std::errc{} || end != v->data() + v->size()) {
        return std::unexpected(UsageError{fmt::format("{} needs a number, not '{}'", a, *v)});
      }
      return {};
    };
    // Starts out as success and is replaced by the branches that read a number. The check at the
    // end of the loop body then reports their failures in one place.
    std::expected<void, UsageError> step;
    if (a == "--plugin" || a == "--in" || a == "--signal" || a == "--out") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      (a == "--plugin" ? o.plugin : a == "--in" ? o.in : a == "--signal" ? o.signal : o.out) = *v;
    } else if (a == "--seconds") {
      step = number(o.seconds);
      // Render, editor and measure read their duration from different structs, so one option has
      // to fill three fields.
      o.editor.seconds = o.seconds;
      o.measure.seconds = o.seconds;
    } else if (a == "--rate") {
      step = number(o.rate);
    } else if (a == "--block") {
      double block = 0;
      step = number(block);
      // The range tests come before the cast, so a number too large for 32 bits is refused without
      // being converted. The comparison with the cast value refuses fractions: 12.5 becomes 12,
      // which differs.
      if (step && (block < 1 || block > 65536 || block != static_cast<std::uint32_t>(block))) {
        return std::unexpected(UsageError{"--block needs a whole number from 1 to 65536"});
      }
      o.block = static_cast<std::uint32_t>(block);
    } else if (a == "--only") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.only.push_back(*v);
    } else if (a == "--seed") {
      double seed = 0;
      step = number(seed);
      // The upper bound is the largest 32-bit unsigned value. A double holds every whole number up
      // to there exactly, so no seed is rounded on the way.
      if (step && (seed < 0 || seed > 4294967295.0 || seed != static_cast<std::uint32_t>(seed))) {
        return std::unexpected(UsageError{"--seed needs a whole number"});
      }
      o.seed = static_cast<std::uint32_t>(seed);
    } else if (a == "--until-log" || a == "--until-file" || a == "--screenshot") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      (a == "--until-log" ? o.editor.until_log : a == "--until-file" ? o.editor.until_file : o.editor.screenshot) = *v;
    } else if (a == "--size") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      unsigned w = 0, h = 0;
      char extra = 0;
      // The trailing %c detects leftovers: "800x600" fills two fields and passes, "800x600px"
      // fills a third and is refused, and "800" fills just one.
      if (std::sscanf(v->c_str(), "%ux%u%c", &w, &h, &extra) != 2 || w == 0 || h == 0 || w > 8192 || h > 8192) {
        return std::unexpected(UsageError{"--size needs WxH, each from 1 to 8192"});
      }
      o.editor.width = w;
      o.editor.height = h;
      // An explicit size switches off measure's plugin_size setting. The width and height
      // themselves travel in the editor options, which measure_command copies.
      o.measure.plugin_size = false;
    } else if (a == "--scale") {
      step = number(o.editor.scale);
      // The test is written as "not inside the range" because from_chars also parses "nan". Every
      // comparison with NaN is false, so this form refuses it. The other negated range tests below
      // work the same way.
      if (step && !(o.editor.scale > 0 && o.editor.scale <= 8)) return std::unexpected(UsageError{"--scale needs a factor above 0, at most 8"});
    } else if (a == "--reopen-after") {
      double after = 0;
      step = number(after);
      if (step && !(after >= 0 && after <= 600)) return std::unexpected(UsageError{"--reopen-after needs seconds from 0 to 600"});
      o.editor.reopen_after = after;
    } else if (a == "--instances" || a == "--editors") {
      double count = 0;
      step = number(count);
      if (step && !(count >= 0 && count <= 64 && count == static_cast<int>(count))) {
        return std::unexpected(UsageError{fmt::format("{} needs a whole number from 0 to 64", a)});
      }
      (a == "--instances" ? o.measure.instances : o.measure.editors) = static_cast<int>(count);
    } else if (a == "--settle" || a == "--stagger") {
      double& target = a == "--settle" ? o.measure.settle : o.measure.stagger;
      step = number(target);
      if (step && !(target >= 0 && target <= 3600)) {
        return std::unexpected(UsageError{fmt::format("{} needs seconds from 0 to 3600", a)});
      }
    } else if (a == "--unmap") {
      o.measure.unmap = true;
    } else if (a == "--stop-helper") {
      o.editor.stop_helper = true;
    } else if (a == "--strict") {
      o.editor.strict = true;
    } else if (a == "--refuse-resize") {
      o.editor.refuse_resize = true;
    } else if (a == "--kill-helper-after" || a == "--hide-show-after") {
      double after = 0;
      step = number(after);
      if (step && !(after >= 0 && after <= 600)) return std::unexpected(UsageError{fmt::format("{} needs seconds from 0 to 600", a)});
      (a == "--kill-helper-after" ? o.editor.kill_helper_after : o.editor.hide_show_after) = after;
    } else if (a == "--no-host-loop") {
      o.editor.offer_main_loop = false;
    } else if (a == "--print-params") {
      o.editor.print_params = true;
    } else if (a == "--commands-file") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.editor.commands_file = *v;
    } else if (a == "--params-file") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.editor.params_file = *v;
    } else if (a == "--wakeups-file") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.editor.wakeups_file = *v;
    } else if (a == "--double") {
      o.use_double = true;
    } else if (a == "--param") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto setting = parse_param_setting(*v);
      if (!setting) return std::unexpected(UsageError{setting.error().message});
      o.params.push_back(*setting);
    } else if (a.starts_with("--")) {
      // Two leading dashes mark an option, so a misspelt one stops here. An argument with a single
      // dash counts as positional.
      return std::unexpected(UsageError{fmt::format("unknown option {}", a)});
    } else {
      o.positional.push_back(a);
    }
    // By now a branch may have stored a partly read number, but returning the error discards o as
    // a whole, so such a value never reaches a command.
    if (!step) return std::unexpected(step.error());
  }
  return o;
}

// Owns what a command needs to drive one plug-in. The destructor body resets the instance, then
// the bundle, and the host goes last with the remaining members, so it outlives the plug-in code
// that may call into it. Relying on member order alone would destroy the host before the bundle.
struct Session {
  std::unique_ptr<Bundle> bundle;
  std::unique_ptr<Host> host;
  std::unique_ptr<Instance> instance;  // destroyed before the bundle closes
  ~Session() {
    instance.reset();
    bundle.reset();
  }
};

// Fills the session step by step and returns at the first failure. What was stored until then
// stays in s and is released by its destructor.
Result<void> open_session(Session& s, const Options& o) {
  auto bundle = Bundle::open(o.bundle);
  if (!bundle) return std::unexpected(bundle.error());
  s.bundle = std::move(*bundle);
  s.host = std::make_unique<Host>();
  s.host->set_echo_log(true);
  // This must come before front() is called below. The argument of value_or is evaluated even when
  // --plugin was given, and front() on an empty list is undefined.
  if (s.bundle->plugins().empty()) return std::unexpected(Error{"the bundle offers no plug-ins"});
  const std::string id = o.plugin.value_or(s.bundle->plugins().front().id);
  auto instance = Instance::create(*s.bundle, *s.host, id);
  if (!instance) return std::unexpected(instance.error());
  s.instance = std::move(*instance);
  return {};
}

// Complaints the host recorded count as a failure too.
int finish(const Session& s, std::ostream& err) {
  if (!s.host) return kOk;
  const auto complaints = s.host->misbehaviour();
  for (const auto& line : complaints) err << "plug-in misbehaved: " << line << '\n';
  return complaints.empty() ? kOk : kFailed;
}

void print_params(const Instance& instance, std::ostream& out) {
  auto text = instance.describe_params();
  if (!text) throw text.error();
  out << *text;
}

// Opens the session itself instead of using open_session, because the host has one more setting to
// receive before the instance is created.
int editor_command(const Options& o, std::ostream& out, std::ostream& err) {
  auto bundle = Bundle::open(o.bundle);
  if (!bundle) throw bundle.error();
  Session s;
  s.bundle = std::move(*bundle);
  s.host = std::make_unique<Host>();
  s.host->set_echo_log(true);
  // Set before Instance::create, since a CLAP plug-in may ask the host for its extensions as early
  // as its init call.
  s.host->set_offer_main_loop(o.editor.offer_main_loop);
  if (s.bundle->plugins().empty()) throw Error{"the bundle offers no plug-ins"};
  auto instance = Instance::create(*s.bundle, *s.host, o.plugin.value_or(s.bundle->plugins().front().id));
  if (!instance) throw instance.error();
  s.instance = std::move(*instance);
  out << (o.editor.offer_main_loop ? "host loop: posix-fd-support and timer-support offered\n"
                                   : "host loop: neither posix-fd-support nor timer-support offered\n");
  // Signal, rate and block are parsed into the fields shared with render, so they are copied into
  // the editor options here. Without --signal the optional stays empty; no default signal is
  // filled in.
  EditorOptions editor = o.editor;
  editor.signal = o.signal;
  editor.rate = o.rate;
  editor.block = o.block;
  auto report = run_editor(*s.instance, *s.host, editor);
  if (!report) throw report.error();
  if (o.editor.print_params) print_params(*s.instance, out);
  // Runs before the checks below so that complaints are printed even when one of those checks
  // decides the exit code.
  const int result = finish(s, err);
  if (o.editor.until_log && !report->reached_log) return kFailed;
  if (report->fds_after_destroy != 0 || report->timers_after_destroy != 0) {
    err << "the plug-in left fds or timers registered after gui.destroy\n";
    return kFailed;
  }
  return result;
}

// Creates no Host or Session; run_measure gets the opened bundle and writes its findings to out.
// With no host here to ask for complaints, the result is kOk once run_measure succeeds.
int measure_command(const Options& o, std::ostream& out, std::ostream& err) {
  if (!(o.measure.seconds > 0 && o.measure.seconds <= 3600)) throw UsageError{"--seconds needs a time from 0 to 3600"};
  auto bundle = Bundle::open(o.bundle);
  if (!bundle) throw bundle.error();
  if ((*bundle)->plugins().empty()) throw Error{"the bundle offers no plug-ins"};
  MeasureOptions measure = o.measure;
  // The whole editor part is copied first and then adjusted. Assigning it after the lines below
  // would undo them.
  measure.editor = o.editor;
  measure.editor.signal = o.signal;
  measure.editor.rate = o.rate;
  measure.editor.block = o.block;
  measure.editor.realtime = true;
  auto report = run_measure(**bundle, o.plugin.value_or((*bundle)->plugins().front().id), measure, out);
  if (!report) throw report.error();
  (void)err;
  return kOk;
}

int list(const Options& o, std::ostream& out) {
  auto bundle = Bundle::open(o.bundle);
  if (!bundle) throw Error(bundle.error());
  out << fmt::format("{} plug-in(s) in {}\n", (*bundle)->plugins().size(), (*bundle)->path());
  for (const PluginSummary& p : (*bundle)->plugins()) {
    std::string features;
    // The separator goes in front of each feature except the first, so "a" and "b" become "a, b"
    // with no trailing comma.
    for (const auto& f : p.features) features += (features.empty() ? "" : ", ") + f;
    out << fmt::format("[{}] {}\n    name: {}\n    vendor: {}\n    version: {}\n    description: {}\n    features: {}\n",
                       p.index, p.id, p.name, p.vendor, p.version, p.description, features);
  }
  return kOk;
}

// Shared by render and demo, so --block, --double and --param take effect in demo too, although
// its input signal is fixed.
Result<RenderReport> render_with(Session& s, const Options& o, const AudioData& input) {
  return render(*s.instance, input, RenderSettings{o.block, o.use_double, o.params});
}

// With --in, the rate and length options are not used, because just the path is passed on. Without
// --in or --signal the input is a 1000 Hz sine at -6 dBFS. Giving both is an error.
Result<AudioData> input_of(const Options& o) {
  if (o.in && o.signal) return std::unexpected(Error{"give either --in or --signal"});
  auto audio = o.in ? read_audio_file(*o.in) : generate_signal(o.signal.value_or("sine:1000:-6"), o.rate, o.seconds, 2);
  if (!audio) return std::unexpected(Error{audio.error()});
  return *audio;
}

int render_command(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.out) throw UsageError{"render needs --out"};
  // The input is prepared before the bundle is opened, so an unreadable file or bad signal text
  // fails without loading plug-in code.
  auto input = input_of(o);
  if (!input) throw input.error();
  Session s;
  if (auto opened = open_session(s, o); !opened) throw opened.error();
  auto report = render_with(s, o, *input);
  if (!report) throw report.error();
  if (auto written = write_wav(*o.out, report->output); !written) throw Error{written.error()};
  out << fmt::format("rendered {} frames in {} blocks at {} Hz to {}\ninput peak: {} dBFS\noutput peak: {} dBFS\n",
                     report->output.frames(), report->blocks, input->sample_rate, *o.out,
                     format_db(to_dbfs(peak(*input))), format_db(to_dbfs(peak(report->output))));
  return finish(s, err);
}

int demo_command(const Options& o, std::ostream& out, std::ostream& err) {
  // A low sine 6 dB above full scale: anything that limits or clips must reduce it.
  auto input = generate_signal("sine:110:6", 48000, 2.0, 2);
  if (!input) throw Error{input.error()};
  Session s;
  if (auto opened = open_session(s, o); !opened) throw opened.error();
  auto report = render_with(s, o, *input);
  if (!report) throw report.error();
  const double in_db = to_dbfs(peak(*input));
  const double out_db = to_dbfs(peak(report->output));
  out << fmt::format("plug-in: {} ({})\nsignal: 110 Hz sine, 2 s, 48000 Hz, stereo\n", s.instance->plugin()->desc->name,
                     s.instance->plugin()->desc->id);
  // Gain reduction is input peak minus output peak: 6 dBFS in and 0 dBFS out gives 6 dB. A
  // negative figure means the plug-in made the signal louder.
  out << fmt::format("input peak: {} dBFS\noutput peak: {} dBFS\ngain reduction: {} dB\n", format_db(in_db),
                     format_db(out_db), format_db(in_db - out_db));
  return finish(s, err);
}

int state_save_command(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 1) throw UsageError{"state-save needs one output file"};
  Session s;
  if (auto opened = open_session(s, o); !opened) throw opened.error();
  // Parameter settings are flushed before the state is taken, so that the saved state can reflect
  // them.
  if (!o.params.empty()) {
    if (auto flushed = s.instance->flush_params(o.params); !flushed) throw flushed.error();
  }
  // The state is fetched before the file is opened with trunc, so a plug-in that fails to save
  // leaves an existing file untouched.
  auto bytes = s.instance->save_state();
  if (!bytes) throw bytes.error();
  std::ofstream file(o.positional[0], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // Closing writes out what is still buffered. Testing the stream after that covers a failed open,
  // write or final flush in one check.
  file.close();
  if (!file) throw Error{fmt::format("cannot write {}", o.positional[0])};
  out << fmt::format("saved {} bytes of state to {}\n", bytes->size(), o.positional[0]);
  print_params(*s.instance, out);
  return finish(s, err);
}

int state_load_command(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 1) throw UsageError{"state-load needs one state file"};
  std::ifstream file(o.positional[0], std::ios::binary);
  if (!file) throw Error{fmt::format("cannot read {}", o.positional[0])};
  // istreambuf_iterator reads raw characters without skipping white space, which binary state
  // needs. An empty file gives an empty vector, which is passed to load_state like any other.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  Session s;
  if (auto opened = open_session(s, o); !opened) throw opened.error();
  if (auto loaded = s.instance->load_state(bytes); !loaded) throw loaded.error();
  out << fmt::format("loaded {} bytes of state from {}\n", bytes.size(), o.positional[0]);
  print_params(*s.instance, out);
  // The state the plug-in saves right after loading must load again.
  auto again = s.instance->save_state();
  if (!again) throw again.error();
  if (auto reloaded = s.instance->load_state(*again); !reloaded) throw reloaded.error();
  return finish(s, err);
}

int check_command(const Options& o, std::ostream& out) {
  if (!o.positional.empty()) throw UsageError{"check takes no file"};
  auto results = run_checks(CheckOptions{o.bundle, o.plugin, o.only, o.seed});
  if (!results) throw results.error();
  std::size_t width = 0;
  // A first pass finds the longest name so that the details line up: with names of 5 and 12
  // characters, the shorter one is padded to 12.
  for (const CheckResult& r : *results) width = std::max(width, r.name.size());
  int failed = 0;
  for (const CheckResult& r : *results) {
    failed += r.passed ? 0 : 1;
    out << fmt::format("{}  {:<{}}  {}\n", r.passed ? "PASS" : "FAIL", r.name, width, r.detail);
  }
  out << fmt::format("{} of {} checks passed\n", results->size() - static_cast<std::size_t>(failed), results->size());
  out.flush();
  return failed == 0 ? kOk : kFailed;
}

}  // namespace

// Unknown commands are noticed after parsing, so a bad option is reported first. Exceptions from a
// command arrive here after its locals are unwound, which means a Session has already released its
// plug-in when the message is printed.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto options = parse(args);
  if (!options) {
    err << "clap_test_host: " << options.error().message << '\n' << kUsageText;
    return kUsage;
  }
  const Options& o = *options;
  try {
    if (o.command == "list") return list(o, out);
    if (o.command == "render") return render_command(o, out, err);
    if (o.command == "demo") return demo_command(o, out, err);
    if (o.command == "state-save") return state_save_command(o, out, err);
    if (o.command == "state-load") return state_load_command(o, out, err);
    if (o.command == "check") return check_command(o, out);
    if (o.command == "editor") return editor_command(o, out, err);
    if (o.command == "measure") return measure_command(o, out, err);
    err << "clap_test_host: unknown command " << o.command << '\n' << kUsageText;
    return kUsage;
  } catch (const UsageError& e) {
    err << "clap_test_host: " << e.message << '\n' << kUsageText;
    return kUsage;
  } catch (const Error& e) {
    err << "clap_test_host: error: " << e.message << '\n';
    return kFailed;
  } catch (const std::exception& e) {
    err << "clap_test_host: error: " << e.what() << '\n';
    return kFailed;
  }
}

}  // namespace clap_test_host
