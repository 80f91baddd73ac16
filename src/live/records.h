#pragma once
// The channel list's rows and the notification window's cards are part of
// the App's state; live tracking names them as its own.
#include "app/records.h"

namespace live {

using app::Channel;
using app::PopupItem;

}  // namespace live
