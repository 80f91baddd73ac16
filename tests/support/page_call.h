#pragma once
// A command from the real program's main page, as the page itself calls it.
#include <string>

#include "platform/json.h"
#include "support/automation_client.h"

namespace e2e {

// The command's answer, or {"error": text} when it was refused or the page
// could not be reached.
inline json invoke(Program& app, const std::string& command, const json& args = json::object()) {
  auto r = app.eval("main-ui", "vimble.invoke(" + json(command).dump() + ", " + args.dump() +
                                   ").then((v) => ({value: v}), (e) => ({error: e}))");
  if (!r) return json{{"error", r.error()}};
  return (*r).contains("value") ? (*r)["value"] : *r;
}

}  // namespace e2e
