// The application's managed states: at most one object per C++ type, shared by every thread.
// Registration happens on the main thread (start-up and setup); lookups from any thread.
// Own synchronisation.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "libs/log/panic.h"

namespace avno::shell {

std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
 public:
  // Registers `state`; false (and nothing changes) when a state of type T is already there.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock guard(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::shared_lock guard(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The state of type T; a missing one is a programming fault (panic naming the type).
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) panic("state not managed: " + demangled_type_name(typeid(T)));
    return found;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mutex_
};

}  // namespace avno::shell
