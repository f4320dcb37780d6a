// The bundle's front door: the process-wide entry state behind the exported CLAP entry.
//
// The product names its entry object once, and the bundle's entry source exports the
// record (see clap_entry_exports.cpp):
//
//     std::shared_ptr<tesk_clap_adapter::PluginEntry> tesk_clap_adapter::create_product_entry() {
//       return std::make_shared<KestranePluginEntry>();
//     }
//
// EntryState itself is an ordinary object so that tests (and a wrapper) can drive one of
// their own; the exported record uses the process's single instance.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "tesk_clap_adapter/plugin_entry.hpp"

namespace tesk_clap_adapter {

struct FactoryRecord;

class EntryState {
 public:
  explicit EntryState(std::shared_ptr<PluginEntry> entry);
  ~EntryState();
  EntryState(const EntryState&) = delete;
  EntryState& operator=(const EntryState&) = delete;

  // The three functions of CLAP's entry record.
  bool init(const char* plugin_path) noexcept;
  void deinit() noexcept;
  const void* get_factory(const char* factory_id) noexcept;

  PluginEntry& product_entry() const noexcept { return *entry_; }
  std::uint32_t init_count() const;
  std::uint32_t instance_count() const;
  // Builds the factory record on first use.
  const FactoryRecord& factory_record();

  // Instance bookkeeping (create_plugin and plugin.destroy).
  void instance_created(bool native_host);
  void instance_destroyed(bool native_host);

 private:
  std::shared_ptr<PluginEntry> entry_;
  std::once_flag factory_once_;
  std::unique_ptr<FactoryRecord> factory_;
  mutable std::mutex init_mutex_;
  std::uint32_t init_count_ = 0;
  mutable std::mutex instance_mutex_;
  std::uint32_t instance_count_ = 0;
  std::uint32_t native_instance_count_ = 0;
  std::shared_ptr<tesk_log::FileLoggerState> writer_hold_;
};

// Installs the process's file log at most once; later calls return the first result.
std::shared_ptr<tesk_log::FileLoggerState> install_process_log_once(const tesk_log::LogConfig& config);

// Defined once by the product the bundle carries.
std::shared_ptr<PluginEntry> create_product_entry();

// The process's entry state (created on first use, never destroyed) and the functions of
// the exported record.
EntryState& process_entry_state();
bool clap_entry_init(const char* plugin_path) noexcept;
void clap_entry_deinit() noexcept;
const void* clap_entry_get_factory(const char* factory_id) noexcept;

}  // namespace tesk_clap_adapter
