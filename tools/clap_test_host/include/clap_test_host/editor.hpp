// The test host's editor mode: a plain Xlib window as the host's window, the plug-in's GUI
// driven through the whole call sequence (is_api_supported, create, set_scale, set_size,
// set_parent, show, hide, destroy), and a poll loop of the host's own that serves the fds and
// timers the plug-in registered (clap.posix-fd-support, clap.timer-support) or, in the mode
// that offers neither, calls on_main_thread whenever the plug-in asked for a callback.
//
// With a signal the host runs audio while the editor is open, as a host with a playing engine
// does: activate and deactivate on the main thread, start_processing, process (paced to the
// block period) and stop_processing on an audio thread of its own; a restart the plug-in
// requests is carried out on the main thread. Without audio the host answers a flush request
// with params.flush, as a host with a stopped engine does.
//
//     clap_test_host editor build/default/zev/qel/qel_test_editor.clap --seconds 10
//         --until-log "page finished" --screenshot /tmp/editor.png [--no-host-loop]
//         [--signal sine:1000:0 [--rate 48000] [--block 512]] [--reopen-after 3] [--until-file done]
//         [--stop-helper] [--strict] [--kill-helper-after 3] [--hide-show-after 4] [--refuse-resize]
//         [--commands-file path]
//
// The host's window follows the plug-in: a gui.request_resize resizes it before the host
// answers (unless it refuses resizing), and a size the window was given from outside (the
// window manager, xdotool windowsize) reaches the plug-in through adjust_size and set_size,
// the window then taking the adjusted size. With --strict the loop walks its fd and timer
// tables while it calls the plug-in, writing to the timer it called afterwards, as qtractor
// and the VST3 SDK's editorhost do: a plug-in that changes registrations inside those calls
// makes it fail (its use of a freed entry is what the address sanitizer reports). Strictly,
// too, the plug-in's parent is an embedding socket inside the host's window, as a GTK 2 host
// gives one (Ardour does): it adopts the first window placed in it and goes when that window
// goes, so a plug-in that lets a child process's window be that first window loses its place
// in the host when the process ends (reported as misbehaviour); and it selects no key events,
// so keys handed back to it rather than to the host's top level are lost.
//
// The host times every plug-in callback it makes on its main thread and reports the longest
// one made 500 ms or more after a show (a host's UI stands still while one runs). After each
// gui.destroy it goes on serving its loop and reports when the plug-in's window left the
// host's window and when the plug-in's child processes were gone (ended and reaped).
#pragma once

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "clap_test_host/host.hpp"

namespace clap_test_host {

struct EditorOptions {
  std::uint32_t width = 640;
  std::uint32_t height = 400;
  double scale = 1.0;
  double seconds = 10.0;
  // Ends the wait early (after a short settle) once a plug-in log line contains this text.
  std::optional<std::string> until_log;
  // Ends the wait early once this file exists (a test that is done with the window creates it).
  // With reopen_after it also ends the first opening early, and is removed before reopening.
  std::optional<std::string> until_file;
  std::optional<std::string> screenshot;
  bool offer_main_loop = true;
  // Print every parameter's value as the host reads it once the editor is closed.
  bool print_params = false;
  // While the editor is open, this file holds every parameter's value as the host reads it
  // (the lines --print-params prints), written anew whenever one changes, so that a test can
  // wait for a value the editor sets.
  std::optional<std::string> params_file;
  // Audio while the editor is open: this signal (see SignalGenerator) on every input channel.
  std::optional<std::string> signal;
  double rate = 48000;
  std::uint32_t block = 512;
  // Closes the editor (hide, destroy) this many seconds after showing it and opens it again in
  // the same instance; `seconds`, `until_log` and `screenshot` then apply to the second opening.
  std::optional<double> reopen_after;
  // Stops (SIGSTOP) the plug-in's child processes just before each close, as a hung helper.
  bool stop_helper = false;
  // The audio thread asks for real-time scheduling (SCHED_FIFO), as hosts do.
  bool realtime = false;
  // Walk the loop's tables while calling, as real hosts do (see above).
  bool strict = false;
  // Kills (SIGKILL) the plug-in's child processes this many seconds after the last show, as a
  // crashed helper, while the editor stays open.
  std::optional<double> kill_helper_after;
  // Hides the editor and shows it again this many seconds after the last show.
  std::optional<double> hide_show_after;
  // Answer gui.request_resize with false and leave the window as it is.
  bool refuse_resize = false;
  // Commands of a test while the editor is open, when it is ready for them: the lines of this
  // file once it exists (the host removes it as it takes them), each one of "kill-helper"
  // (SIGKILL of the plug-in's child processes), "kill-web-process" (SIGKILL of the web
  // processes below them, named WebKitWebProcess) and "hide-show" (gui.hide, then gui.show).
  std::optional<std::string> commands_file;
  // While the editor is open, this file holds "wakeups <n>": how often so far the plug-in woke
  // the host's main thread (EditorReport::wakeups), written anew whenever it changes.
  std::optional<std::string> wakeups_file;
};

// The longest main-thread callback of one kind ("on_fd", "on_timer", "on_main_thread").
struct CallbackTime {
  std::string kind;
  double ms = 0;
  double cpu_ms = 0;  // of that same call, on the host's thread
  long waits = 0;     // times that call gave up the thread (a lock, a blocking system call)
};

struct EditorReport {
  std::uint64_t window = 0;
  bool reached_log = false;
  int fd_calls = 0;
  int timer_calls = 0;
  int main_thread_calls = 0;
  // Passes of the host's loop in which it called the plug-in (on_fd, on_timer, on_main_thread):
  // how often the plug-in woke the host's main thread, however many calls each pass made.
  int wakeups = 0;
  int flush_calls = 0;
  int fds_at_show = 0;
  // The most fds and timers left registered after any gui.destroy.
  int fds_after_destroy = 0;
  int timers_after_destroy = 0;
  int openings = 0;
  std::uint64_t audio_blocks = 0;
  int audio_restarts = 0;
  // The longest callback of each kind made from 500 ms after a show until its close.
  std::vector<CallbackTime> longest_after_start;
  double most_callback_cpu_ms = 0;
  // The most times one of those callbacks gave up the thread: the plug-in waited on the host's
  // thread where it should not.
  long most_callback_waits = 0;
  // The slowest closing: when the plug-in's windows left the host's window, and when its
  // child processes had ended and were reaped (milliseconds after gui.destroy returned; a
  // negative value: not within the wait).
  double window_left_ms = 0;
  double children_gone_ms = 0;
  // The host window's size when the editor closed.
  std::uint32_t final_width = 0;
  std::uint32_t final_height = 0;
};

// Opens the X display of $DISPLAY; the host must have been created on this thread.
Result<EditorReport> run_editor(Instance& instance, Host& host, const EditorOptions& options);

// The measuring mode: what open editors cost. `instances` instances of the plug-in in one host
// process (each with a clap_host of its own), the first `editors` of them with their editor
// open in a window of the host's own; with a signal, audio through every instance on one
// real-time audio thread. After `settle` seconds (optionally with the host's windows unmapped,
// as when the host is minimised or on another workspace) the host measures for `seconds`:
// the CPU time (utime + stime) of its own process and of every process below it (the editors'
// helpers and web processes), their memory (RSS and PSS from smaps_rollup) at the end, the
// audio thread's blocks done later than one period after they were due (overruns), how
// often each editor window was drawn into and how much of it (X damage reports), the X
// server's CPU time, and how often the plug-in woke the host's main thread. The host's loop
// sleeps until something is due, as a real host's does.
//
//     clap_test_host measure Kestrane.clap --editors 4 --signal sine:1000:0 --settle 10 --seconds 10
struct MeasureOptions {
  EditorOptions editor;  // size, scale, signal, rate, block, offer_main_loop
  int instances = 1;
  int editors = 1;
  double settle = 10;
  double seconds = 10;
  // Seconds between opening one editor and the next (a user opens them one after another).
  double stagger = 0;
  bool unmap = false;
  // The windows take the size the plug-in asks for (get_size), not editor.width x height.
  bool plugin_size = true;
};

struct MeasureReport {
  struct Process {
    std::string name;
    double cpu_percent = 0;  // of one core
    double rss_mb = 0;
    double pss_mb = 0;
  };
  std::vector<Process> processes;  // the host first
  double host_cpu = 0;             // percent of one core
  double editor_cpu = 0;           // every process below the host
  double editor_rss_mb = 0;
  double editor_pss_mb = 0;
  std::uint64_t audio_blocks = 0;
  std::uint64_t overruns = 0;
  std::vector<std::uint64_t> drawn;  // per editor window
  // Per editor window: drawings per second, and the part of the window (percent) each one
  // repainted on average.
  double damage_per_s = 0;
  double damaged_percent = 0;
  // The host process without its audio thread, percent of one core.
  double host_besides_audio_cpu = 0;
  // Passes of the host's loop that called the plug-in, and returns of its main thread to the
  // CPU (context switches), per second.
  double wakeups_per_s = 0;
  double main_thread_switches_per_s = 0;
  double x_server_cpu = 0;  // percent of one core; 0 when unknown
  std::string load_before, load_after;
};

// Writes the figures to `out`, one "measure: ..." line each; runs on the thread that is to be
// the host's main thread.
Result<MeasureReport> run_measure(Bundle& bundle, const std::string& plugin_id, const MeasureOptions& options,
                                  std::ostream& out);

}  // namespace clap_test_host
