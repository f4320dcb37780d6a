// A mutex that remembers a failure of its holder.
//
// When a guard is released while an exception unwinds the holder's stack, the lock marks
// itself poisoned: later lockers get a PoisonError that names the lock, and decide whether
// to go on (and clear the mark) or refuse.
//
//     kalvor_sync::PoisonableMutex<State> state_{"CoreDevice mutex"};
//     auto guard = state_.lock();
//     if (!guard) { log(guard.error().display()); return; }   // "CoreDevice mutex poisoned"
//     (*guard)->value = 1;
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kalvor_sync {

struct PoisonError {
  std::string_view lock_name;
  std::string display() const { return std::string(lock_name) + " poisoned"; }
};

enum class TryLockFailure { WouldBlock, Poisoned };

struct TryLockError {
  TryLockFailure kind;
  std::string_view lock_name;
  std::string display() const {
    return kind == TryLockFailure::Poisoned ? std::string(lock_name) + " poisoned"
                                            : std::string(lock_name) + " is busy";
  }
};

template <class T = std::monostate>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

    // Releases early; the guard is empty afterwards.
    void release() noexcept {
      if (owner_ != nullptr) {
        if (std::uncaught_exceptions() > exceptions_at_entry_) {
          owner_->poisoned_ = true;
        }
        owner_->mutex_.unlock();
        owner_ = nullptr;
      }
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner) noexcept
        : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    int exceptions_at_entry_;
  };

  explicit PoisonableMutex(std::string_view name, T value = T{}) : name_(name), value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Blocks until the lock is free. A poisoned lock is still released to nobody: the error
  // says so and the lock stays free.
  std::expected<Guard, PoisonError> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(PoisonError{name_});
    }
    return Guard(this);
  }

  // Takes the lock even when it is poisoned (the caller has decided to go on).
  Guard lock_ignoring_poison() {
    mutex_.lock();
    return Guard(this);
  }

  std::expected<Guard, TryLockError> try_lock() {
    if (!mutex_.try_lock()) {
      return std::unexpected(TryLockError{TryLockFailure::WouldBlock, name_});
    }
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(TryLockError{TryLockFailure::Poisoned, name_});
    }
    return Guard(this);
  }

  bool is_poisoned() const noexcept {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  void clear_poison() noexcept {
    std::lock_guard lock(mutex_);
    poisoned_ = false;
  }

  std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace kalvor_sync
