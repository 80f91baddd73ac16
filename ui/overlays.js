// What lies over the stage or the bar (Discover, the settings, the stream
// picker, the rows over the top bar) closes together when the user turns to
// a tab or a channel, and the innermost one closes on Escape.

import { closeDiscover, D } from './discover.js';
import { closePicker, pickerOpen } from './picker.js';
import { closeSettings, settingsOpen } from './settings.js';
import { closeRows, openRow } from './topbar.js';

export function closeOverlays() {
  closeDiscover();
  closeSettings();
  closePicker();
  closeRows();
}

export function onEscape(e) {
  if (e.key !== 'Escape') return;
  if (pickerOpen) closePicker();
  else if (settingsOpen) closeSettings();
  else if (D.open) closeDiscover();
  else if (openRow) closeRows();
}
