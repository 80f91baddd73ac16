#pragma once
// The fake service's web pages: its web origin's channel page, pop-out
// chat, sign-in, subscribe and moderator pages, shaped like the service's
// where the program's page scripts touch them. The pages live as files in
// web/ beside this file; the channel page plays a short real stream made at
// build time, through a media-source loader as the service's player does.
//
//   GET /{login}                 the channel page (player, right column, info, follow)
//   GET /popout/{login}/chat     the pop-out chat (every kind of link, window.open, and a
//                                bonus chest that window.__fixtureChest() shows)
//   GET /login                   sets the web sign-in cookie "auth-token"
//   GET /subs/{login}, /moderator/{login}
//   GET /fixture/...             the pages' scripts, the outside frame
//   GET /fixture/stream/...      the channel page's stream: stream.json (its MIME type,
//                                segment count and duration), init.mp4, 0.m4s, 1.m4s...
//   POST /fixture/click?what=... what a user pressed (follow, unfollow, confirm, chest...):
//                                recorded like every request, answered 204
//   POST /fixture/beacon         the channel page's watch-time beacon, every 10 s while
//                                it plays: recorded like every request, answered 204
#include <optional>

#include "support/http_server.h"

namespace fake {

// The page for a GET or POST of the web origin; none for any other path.
std::optional<testsupport::Reply> web_page(const testsupport::RecordedRequest& req);
// The clip origin's page of a clip, GET /{clip id} (a player of the same
// short video); none for any other path.
std::optional<testsupport::Reply> clip_page(const testsupport::RecordedRequest& req);

}  // namespace fake
