// Following and unfollowing through the service's own button in a stream
// page, for the follow command when the page is open.
#include "app/globals.h"
#include "shell/embedded.h"
#include "viewer/page_scripts.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {
constexpr std::string_view kFollowScript = "viewer/follow_button.js";
}

Result<> follow_in_page(shell::Shell& shell, uint32_t id, bool want) {
  std::string label = stream_label(id);
  if (!shell.has_webview(label)) return fail(app::tr("Streamia ei löydy", "Stream not found"));
  static const std::string press = shell::find_script(kFollowScript).value_or(std::string());
  std::string script = "(" + press + ")(" + (want ? "true" : "false") + ");\nvoid 0;";
  // From the program's own world: the buttons are pressed as the program,
  // never as the user, and nothing is read back.
  shell.eval_in_world(label, std::string(kScriptWorld), script, nullptr);
  return {};
}

}  // namespace viewer
