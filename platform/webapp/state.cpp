// The state registry: one shared value per type, for commands to find.
#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <typeindex>

#include "platform/webapp/webapp.h"

namespace webapp {
namespace {

struct StateRegistry {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> values;
};

StateRegistry& states() {
  static auto* registry = new StateRegistry;  // never destroyed: worker threads may outlive main
  return *registry;
}

}  // namespace

bool manage_any(std::type_index type, std::shared_ptr<void> value) {
  auto& r = states();
  std::lock_guard lock(r.mutex);
  return r.values.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> state_any(std::type_index type) {
  auto& r = states();
  std::lock_guard lock(r.mutex);
  const auto it = r.values.find(type);
  return it == r.values.end() ? nullptr : it->second;
}

std::string state_missing_text(std::type_index type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = "state not managed: ";
  text += status == 0 && readable ? readable : type.name();
  std::free(readable);
  return text;
}

}  // namespace webapp
