#include "live/follow.h"

#include "app/account.h"
#include "app/app.h"
#include "live/tabs.h"
#include "twitch/service.h"

namespace live {

Result<bool> follow_channel(shell::Shell& shell, app::App& app, uint32_t id, const std::string& login, bool follow) {
  // Without a sign-in nothing could confirm the change: leave the page alone.
  if (auto gate = app::require_auth(app); !gate) return fail(gate.error());

  if (auto started = live::tabs(shell)->follow_in_page(id, follow); !started) return fail(started.error());

  auto broadcaster = twitch::with_service(
      app, [&](twitch::Service& service, const twitch::Credentials&) { return twitch::resolve_user(service, login); });
  if (!broadcaster) return fail(broadcaster.error());

  bool now = !follow;
  for (int check = 0; check < kFollowChecks; ++check) {
    rt::sleep_for(kFollowCheckGap, app.clock);
    // A failed check (the sign-in ended or could not be renewed) leaves the
    // last state seen; the next one asks again.
    auto seen = twitch::with_service(app, [&](twitch::Service& service, const twitch::Credentials& creds) {
      return service.is_following(creds.user_id, broadcaster->id);
    });
    if (seen) {
      now = *seen;
      if (now == follow) break;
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
