#pragma once
// The service's web pages that auto-claiming works on, as fixtures of the
// fake's web origin (the files in web/claim_*):
//   GET  /drops/inventory          the drops inventory
//   GET  /claim-fixture/chat       a pop-out chat that shows a bonus chest
//   GET  /claim-fixture/clicks.js  their click recorder
//   POST /claim-fixture/click      a press in one of them (?what=<button id>)
//   GET  /claim-fixture/away       where the inventory page tries to go
// Every request is recorded like any other, so tests read the presses back
// with requests_to("/claim-fixture/click").
#include <optional>

#include "support/http_server.h"

namespace fake {

// The answer for one of the paths above; none for any other request.
std::optional<testsupport::Reply> claim_page(const testsupport::RecordedRequest& req);

}  // namespace fake
