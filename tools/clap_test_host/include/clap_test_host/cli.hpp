// The test host's command line, callable in-process:
//
//   list <bundle>
//   render <bundle> [--plugin id] [--in file.wav | --signal sine:hz:dbfs|noise|impulse]
//          [--seconds s] [--rate hz] [--block n] [--double] [--param id_or_name=value ...]
//          --out out.wav
//   state-save <bundle> [--plugin id] [--param id_or_name=value ...] <file>
//   state-load <bundle> [--plugin id] <file>
//   demo <bundle>
//   check <bundle> [--plugin id] [--only check ...] [--seed n]
//   editor <bundle> [--plugin id] [--size WxH] [--scale s] [--seconds s] [--until-log text]
//          [--screenshot out.png] [--no-host-loop] [--print-params]
//          [--signal sine:hz:dbfs|noise|impulse [--rate hz] [--block n]] [--reopen-after s]
//          [--until-file path]
//   measure <bundle> [--plugin id] [--instances n] [--editors n] [--size WxH] [--scale s]
//          [--signal sine:hz:dbfs|noise|beat|silence [--rate hz] [--block n]] [--settle s] [--seconds s]
//          [--stagger s] [--unmap] [--no-host-loop]
//
// Returns the process exit code: 0 on success, 1 when the plug-in misbehaved or a step
// failed, 2 for a usage error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace clap_test_host {

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace clap_test_host
