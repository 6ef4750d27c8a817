// The event plugin: a page listens to, stops listening to, broadcasts and delivers events.
#include <string>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {

// Answers a page's event calls by reading named arguments from the call and settling its resolver,
// with fail taking over when an argument cannot be read. The two watching calls send nothing: one
// hands the page's handler number back, the other answers null. Broadcasting goes through emit,
// which reaches in-process listeners as well as webviews, while targeted delivery goes straight to
// the webviews whose label matches.
bool watch_event(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  if (!valid_event_name(*event)) {
    call.resolver.reject("invalid event name: " + *event);
    return true;
  }
  auto handler = arg_optional_u64(call, "handler");
  if (!handler) return fail(call, handler);
  // The outer value says the argument was readable, the inner one whether it was given, so a call
  // without a handler is answered with 0.
  call.resolver.resolve(handler->value_or(0));
  return true;
}

bool stop_watching_event(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  call.resolver.resolve(nullptr);
  return true;
}

namespace {

bool broadcast_event(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  auto payload = arg_raw(call, "payload");
  if (!payload) return fail(call, payload);
  // The name is not checked before this because emit makes the same check and hands back an error
  // for fail.
  auto sent = emit(*event, *payload);
  if (!sent) return fail(call, sent);
  call.resolver.resolve(nullptr);
  return true;
}

bool deliver_event_to(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  if (!valid_event_name(*event)) {
    call.resolver.reject("invalid event name: " + *event);
    return true;
  }
  auto target = arg_raw(call, "target");
  if (!target) return fail(call, target);
  auto payload = arg_raw(call, "payload");
  if (!payload) return fail(call, payload);
  // A target is a label, or an object carrying one.
  std::string label;
  if (target->is_string()) {
    label = target->get<std::string>();
  } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    label = (*target)["label"].get<std::string>();
  } else {
    call.resolver.reject("invalid args `target` for command `" + call.command +
                         "`: expected a label or an object with a label");
    return true;
  }
  // A label that no window carries matches nothing, and the call still resolves with null.
  dispatch_to_webviews(*event, *payload, &label);
  call.resolver.resolve(nullptr);
  return true;
}

constexpr BuiltinEntry kEventCommands[] = {
    {"plugin:event|watch_event", watch_event},
    {"plugin:event|stop_watching_event", stop_watching_event},
    {"plugin:event|broadcast_event", broadcast_event},
    {"plugin:event|deliver_event_to", deliver_event_to},
};

}  // namespace

std::span<const BuiltinEntry> event_builtins() { return kEventCommands; }

}  // namespace webapp::detail
