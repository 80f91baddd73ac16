#pragma once
// The fake service's web pages: its web origin's channel page, pop-out
// chat, sign-in, subscribe and moderator pages, shaped like the service's
// where the program's page scripts touch them. The pages live as files in
// web/ beside this file; the channel page plays a short real video made at
// build time.
//
//   GET /{login}                 the channel page (player, right column, info, follow)
//   GET /popout/{login}/chat     the pop-out chat (every kind of link, window.open, and a
//                                bonus chest that window.__fixtureChest() shows)
//   GET /login                   sets the web sign-in cookie "auth-token"
//   GET /subs/{login}, /moderator/{login}
//   GET /fixture/...             the pages' scripts, the video, the outside frame
//   POST /fixture/click?what=... what a user pressed (follow, unfollow, confirm, chest...):
//                                recorded like every request, answered 204
#include <optional>

#include "support/http_server.h"

namespace fake {

// The page for a GET or POST of the web origin; none for any other path.
std::optional<testsupport::Reply> web_page(const testsupport::RecordedRequest& req);
// The clip origin's page of a clip, GET /{clip id} (a player of the same
// short video); none for any other path.
std::optional<testsupport::Reply> clip_page(const testsupport::RecordedRequest& req);

}  // namespace fake
