#include "enrichers.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace platform_error_report::detail {
namespace {

std::string demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(symbol);
}

std::string hex_bytes(const unsigned char* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += fmt::format("{:02x}", data[i]);
  }
  return out;
}

// The build id's first 16 bytes as a UUID whose first three fields are little-endian.
std::string debug_id_of(const std::vector<unsigned char>& build_id) {
  std::array<unsigned char, 16> b{};
  std::copy_n(build_id.begin(), std::min<std::size_t>(16, build_id.size()), b.begin());
  std::reverse(b.begin(), b.begin() + 4);
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  const std::string hex = hex_bytes(b.data(), b.size());
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::vector<unsigned char> build_id_of(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) {
      continue;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    const auto* end = cursor + header.p_memsz;
    while (cursor + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, cursor, sizeof note);
      const auto* name = cursor + sizeof note;
      const auto* desc = name + ((note.n_namesz + 3) & ~3u);
      const auto* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) {
        break;
      }
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return {desc, desc + note.n_descsz};
      }
      cursor = next;
    }
  }
  return {};
}

std::string executable_path() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string os_release_version() {
  std::ifstream file("/etc/os-release");
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("VERSION_ID=")) {
      std::string value = line.substr(11);
      std::erase(value, '"');
      return value;
    }
  }
  return {};
}

}  // namespace

StackTrace capture_stacktrace(int skip) {
  std::array<void*, 128> addresses{};
  const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
  StackTrace trace;
  for (int i = count - 1; i >= skip; --i) {
    StackFrame frame;
    frame.instruction_addr = reinterpret_cast<std::uintptr_t>(addresses[static_cast<std::size_t>(i)]);
    trace.frames.push_back(std::move(frame));
  }
  return trace;
}

void symbolize(StackTrace& trace) {
  for (auto& frame : trace.frames) {
    if (!frame.instruction_addr || (frame.function && frame.package)) {
      continue;
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(*frame.instruction_addr), &info) == 0) {
      continue;
    }
    if (!frame.package && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
      frame.package = info.dli_fname;
    }
    if (!frame.function && info.dli_sname != nullptr) {
      frame.function = demangle(info.dli_sname);
      frame.symbol_addr = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    }
    if (!frame.image_addr && info.dli_fbase != nullptr) {
      frame.image_addr = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
  }
}

std::vector<DebugImage> loaded_images() {
  std::vector<DebugImage> images;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto& out = *static_cast<std::vector<DebugImage>*>(data);
        std::uint64_t low = UINT64_MAX;
        std::uint64_t high = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type == PT_LOAD) {
            low = std::min<std::uint64_t>(low, header.p_vaddr);
            high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
          }
        }
        if (low == UINT64_MAX) {
          return 0;
        }
        DebugImage image;
        image.code_file = (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ? std::string(info->dlpi_name)
                                                                                     : executable_path();
        image.image_addr = info->dlpi_addr + low;
        image.image_size = high - low;
        const auto build_id = build_id_of(info);
        if (!build_id.empty()) {
          image.code_id = hex_bytes(build_id.data(), build_id.size());
          image.debug_id = debug_id_of(build_id);
        }
        out.push_back(std::move(image));
        return 0;
      },
      &images);
  return images;
}

nlohmann::json process_contexts(const ContextOptions& options) {
  nlohmann::json contexts = nlohmann::json::object();
  utsname uts{};
  const bool have_uts = ::uname(&uts) == 0;
  if (options.os) {
    nlohmann::json os{{"type", "os"}, {"name", "Linux"}};
    if (const auto version = os_release_version(); !version.empty()) os["version"] = version;
    if (have_uts) os["kernel_version"] = uts.release;
    contexts["os"] = std::move(os);
  }
  if (options.runtime) {
    contexts["runtime"] = {{"type", "runtime"}, {"name", "glibc"}, {"version", ::gnu_get_libc_version()}};
  }
  if (options.device) {
    nlohmann::json device{{"type", "device"}};
    if (have_uts) {
      device["name"] = uts.nodename;
      device["arch"] = uts.machine;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      device["memory_size"] = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    contexts["device"] = std::move(device);
  }
  return contexts;
}

std::uint64_t current_thread_id() noexcept { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

}  // namespace platform_error_report::detail
