/*
 * Hands a command's outcome to a callback at most once, as a success flag and JSON text. The
 * stored callback is the only state: while it is set an answer is still owed, and dropping or
 * overwriting the Resolver then rejects.
 */
#include <string>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {

namespace {
constexpr std::string_view kNoAnswer = "command ended without an answer";
}

Resolver::Resolver(std::function<void(bool ok, std::string json)> deliver)
    : deliver_(std::move(deliver)) {}

Resolver::Resolver(Resolver&& other) noexcept : deliver_(std::move(other.deliver_)) {
  // A moved-from std::function has an unspecified value, so it is cleared here; otherwise both
  // objects might answer.
  other.deliver_ = nullptr;
}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (deliver_) reject(kNoAnswer);
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

Resolver::~Resolver() {
  if (deliver_) reject(kNoAnswer);
}

void Resolver::resolve(const nlohmann::json& value) {
  if (!deliver_) return;
  // Emptied before the call, so a callback that re-enters finds it answered.
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(true, detail::dump_json(value));
}

void Resolver::reject(std::string_view text) {
  if (!deliver_) return;
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(false, detail::dump_json(nlohmann::json(std::string(text))));
}

bool Resolver::answered() const { return !deliver_; }

std::string detail::dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace webapp
