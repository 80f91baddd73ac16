// Whether the service's own pages are signed in. See web_session.h.
#include "viewer/web_session.h"

#include <algorithm>

namespace viewer {

bool has_web_sign_in(const std::vector<shell::Cookie>& jar) {
  return std::any_of(jar.begin(), jar.end(),
                     [](const shell::Cookie& c) { return c.name == kWebSignInCookie && !c.value.empty(); });
}

bool web_logged_in(shell::Shell& shell, const std::string& web_origin, rt::TimeSource& clock) {
  if (shell.on_main_thread()) return false;
  // Every question has a channel of its own, so an answer that comes after
  // its deadline finds nobody listening and cannot answer a later question.
  rt::OneShot<bool> answer;
  shell.cookies(web_origin + "/", [answer](Result<std::vector<shell::Cookie>> jar) {
    answer.send(jar.has_value() && has_web_sign_in(*jar));
  });
  return answer.recv(clock.now() + kWebSignInDeadline, clock).value_or(false);
}

}  // namespace viewer
