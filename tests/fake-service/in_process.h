#pragma once
// An in-process stand-in for the service's REST API behind twitch::Service,
// for unit tests of code that reads through the interface without HTTP.
// It answers from its tables, answers Expired to the tokens it is told
// have expired (as the service answers 401), and records each call as
// "method arg,arg". The loopback FakeService (fake_service.h) stays the
// fake of the wire: query encoding, paging, statuses.
//
//   fake::InProcessService svc;
//   svc.users.push_back({"1", "a", "A"});
//   svc.follows.insert({fake::kUserId, "1"});
//   auto make = svc.service_for();  // a twitch::ServiceFor
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "twitch/service.h"

namespace fake {

class InProcessService {
 public:
  std::vector<twitch::TwitchUser> users;                  // by id and login; the first is "me"
  std::vector<twitch::LiveStream> streams;                // the live ones
  std::vector<twitch::FollowedChannel> followed;          // the signed-in user's, in order
  std::set<std::pair<std::string, std::string>> follows;  // (user id, broadcaster id)
  std::vector<twitch::Category> games;                    // top games and category search
  std::vector<twitch::ChannelMatch> matches;              // what every channel search finds
  std::vector<twitch::Clip> clips;                        // every channel's recent clips
  std::map<std::string, uint64_t> followers;              // broadcaster id -> total
  std::vector<std::string> moderated;                     // logins; none: the scope is missing
  bool moderation_scope = true;
  std::set<std::string> expired;  // tokens answered Expired
  bool every_token_expired = false;
  std::map<std::string, twitch::TwitchError> fail_next;  // method name -> its next answer

  // A Service bound to `token`.
  std::unique_ptr<twitch::Service> bind(std::string token);
  // bind() for the Credentials of each attempt.
  twitch::ServiceFor service_for();

  std::vector<std::string> calls() const;
  // The tokens the calls were made with, in order.
  std::vector<std::string> tokens() const;

 private:
  friend class BoundService;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_, tokens_;
};

}  // namespace fake
