// State snapshots and channel entries for the page tests, the screenshots
// and the benchmark.
import { img } from './harness.mjs';

export function live(login, name, viewers, game = 'Just Chatting', title = 'Aamukahvit ja juttelua') {
  return {
    user_id: 'u-' + login,
    user_login: login,
    user_name: name,
    game_name: game,
    title,
    started_at: '2026-03-02T09:00:00Z',
    viewer_count: viewers,
  };
}

export function channel(login, name, extra = {}) {
  return {
    id: extra.id || 'id-' + login,
    login,
    name,
    image: extra.image === undefined ? img(name) : extra.image,
    manual: false,
    enabled: false,
    sound: '',
    auto: false,
    live: null,
    ...extra,
  };
}

// A tab of the viewer state as the native side sends it: a manual tab of
// `login` on the stage, with `extra` over it.
export function viewerTab(id, login, extra = {}) {
  return {
    id,
    login,
    name: login,
    image: '',
    muted: false,
    popped: false,
    offline: false,
    partner: null,
    child: false,
    layout: '',
    swapped: false,
    ...extra,
  };
}

export function snapshot(extra = {}) {
  return {
    clientIdSet: true,
    user: { login: 'tuulia', name: 'Tuulia', image: img('Tuulia') },
    loginPending: null,
    status: '',
    sound: 'win:Default',
    interval: 60,
    popupSecs: 10,
    chatSide: 'right',
    autoBonus: true,
    autoDrops: false,
    lang: 'fi',
    version: '0.2.4',
    emoteBttv: true,
    emote7tv: false,
    multiAudioBoth: false,
    multiChatBoth: false,
    hwAccel: true,
    adblock: false,
    volumeBoost: 100,
    modView: false,
    unlimitedTabs: false,
    streakOrder: [],
    hwAccelActive: true,
    autostart: false,
    loaded: true,
    pollFailed: false,
    adblockFile: '/home/tuulia/.local/share/vimble/adblock.js',
    adblockPresent: true,
    channels: [],
    ...extra,
  };
}

export const signedOut = (extra = {}) => snapshot({ user: null, channels: [], loaded: false, ...extra });

// A list that looks like a real user's.
export function sampleChannels() {
  return [
    channel('pohjantahti', 'Pohjantähti', {
      enabled: true,
      auto: true,
      live: live('pohjantahti', 'Pohjantähti', 18342, 'Elden Ring', 'Ensimmäinen läpipeluu – spoilerit pois!'),
    }),
    channel('nordicneko', 'NordicNeko', {
      enabled: true,
      live: live('nordicneko', 'NordicNeko', 4210, 'Minecraft', 'Rakennetaan linna saarelle'),
    }),
    channel('lumipeli', 'LumiPeli', {
      auto: true,
      enabled: true,
      live: live('lumipeli', 'LumiPeli', 1288, 'Stardew Valley', 'Kevät tuli farmille'),
    }),
    channel('kahvikuppi', 'kahvikuppi', {
      live: live('kahvikuppi', 'kahvikuppi', 356, 'Just Chatting', 'Aamukahvit ja juttelua'),
    }),
    channel('retroralli', 'RetroRalli', {
      enabled: true,
      live: live('retroralli', 'RetroRalli', 97, 'Retro', 'Colin McRae Rally 2.0 – kaikki etapit'),
    }),
    channel('auroraplays', 'AuroraPlays', { enabled: true }),
    channel('aakkoset', 'Äänekäs Äijä', {}),
    channel('metsamies', 'MetsäMies', { manual: true }),
    channel('pixelpirkko', 'PixelPirkko', { enabled: true }),
    channel('kaamos', 'Kaamos', {}),
    channel('tundratv', 'TundraTV', { auto: true }),
    channel('zeroping', 'ZeroPing', {}),
    channel('hiljaisuus', 'Hiljaisuus', { manual: true, image: '' }),
  ];
}

export function manyChannels(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const login = 'kanava' + String(i).padStart(4, '0');
    out.push(
      channel(login, 'Kanava ' + i, {
        enabled: i % 3 === 0,
        auto: i % 17 === 0,
        live: i % 5 === 0 ? live(login, 'Kanava ' + i, (i * 7919) % 30000, 'Just Chatting', 'Striimi ' + i) : null,
      }),
    );
  }
  return out;
}

// Answers every command the main page calls at start.
export function mainAnswers(state, extra = {}) {
  return {
    get_state: { value: state },
    viewer_state: { value: { tabs: [], active: null, max: 10 } },
    take_splash: { value: false },
    viewer_cover: { value: null },
    viewer_layout: { value: null },
    twitch_web_status: { value: true },
    ...extra,
  };
}
