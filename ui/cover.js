// The panels that lie over the stage (the start animation, the settings,
// Discover, the stream picker) cover the native stream and chat views, which
// would otherwise be drawn on top of them: the viewer hides its views while
// any of them is open.

import { quiet } from './toast.js';

const open = new Set();
let covered = false;

// Notes that `part` opened or closed; the viewer hears only of changes.
export function setCovering(part, on) {
  if (on) open.add(part);
  else open.delete(part);
  const now = open.size > 0;
  if (now === covered) return;
  covered = now;
  quiet('viewer_cover', { on: now });
}
