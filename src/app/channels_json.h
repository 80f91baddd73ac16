#pragma once
// The "channels" array of the state snapshot.
#include "app/app.h"
#include "platform/json.h"

namespace app {

// One object per row of `followed`, in order, with the row's preferences
// and its live stream (or null). The caller holds the App lock.
json channel_list_json(const AppState& state);

}  // namespace app
