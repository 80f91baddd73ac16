#include "live/follow.h"

#include "app/app.h"
#include "live/reads.h"
#include "twitch/lookups.h"
#include "twitch/session.h"
#include "viewer/viewer.h"

namespace live {

Result<bool> follow_channel(shell::Shell& shell, app::App& app, uint32_t id, const std::string& login, bool follow) {
  // Without a sign-in nothing could confirm the change: leave the page alone.
  if (auto gate = twitch::require_auth(app); !gate) return fail(gate.error());

  if (auto started = viewer::follow_in_page(shell, id, follow); !started) return fail(started.error());

  // The channel's id, with the token that found it.
  twitch::Credentials creds;
  std::string broadcaster;
  for (int round = 0;; ++round) {
    auto auth = twitch::require_auth(app);
    if (!auth) return fail(auth.error());
    auto user = twitch::resolve_user(*app.client, auth->access_token, login);
    if (user) {
      creds = std::move(*auth);
      broadcaster = user->id;
      break;
    }
    if (user.error().is_expired() && round == 0) {
      if (!twitch::refresh_token(app, auth->access_token)) return fail(app::tr("Kirjautuminen vanheni.", "Login expired."));
      continue;
    }
    return fail(user.error().message());
  }

  bool now = !follow;
  for (int check = 0; check < kFollowChecks; ++check) {
    rt::sleep_for(kFollowCheckGap, app.clock);
    auto seen = is_following(helix_fetch(*app.client, creds.access_token), creds.user_id, broadcaster);
    if (seen) {
      now = *seen;
      if (now == follow) break;
    } else if (seen.error().is_expired()) {
      if (twitch::refresh_token(app, creds.access_token)) {
        if (auto renewed = twitch::require_auth(app)) creds.access_token = renewed->access_token;
      }
    }
  }

  {
    auto st = app.state.lock();
    st->followed_at.reset();
  }
  app.poll_wake.notify();
  return now;
}

}  // namespace live
