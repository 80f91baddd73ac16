// Texts of Vimble's own pages in Finnish and English, the lookup `t`, the
// filler of marked texts `applyI18n`, `setLang`, and the few formatting rules
// that depend on the language. Finnish is the default and the fallback.
// Shared by both pages.

export const I18N = {
  fi: {
    'nav.general': 'Yleiset',
    'nav.multi': 'Multistream',
    'nav.mod': 'Moderointi',
    'nav.notif': 'Ilmoitukset',
    'nav.view': 'Katselu',
    'nav.chat': 'Chat',
    'nav.claim': 'Automaattilunastus',
    'nav.streak': 'Katseluputki',
    'nav.account': 'Tili',
    'nav.about': 'Tietoja',

    'gen.sub': 'Kieli, käynnistys ja päivitykset.',

    'multi.sub': 'Kaksi striimiä samassa välilehdessä.',
    'multi.hint':
      'Lisää toinen striimi yläpalkin plus-painikkeella. Asettelun, äänen ja chatin vaihdat Multistream-valikosta.',

    'mod.sub': 'Työkalut kanaville, joita moderoit.',
    'mod.view': 'Mod View -painike',
    'mod.viewSub': 'Näytä yläpalkissa painike, joka avaa Twitchin moderaattorinäkymän.',
    'mod.scope': 'Lupa puuttuu',
    'mod.scopeSub': 'Moderoimiesi kanavien listaan tarvitaan uusi lupa. Kirjaudu uudelleen antaaksesi sen.',
    'mod.scopeBtn': 'Anna lupa',
    'mod.list': 'Moderoimasi kanavat',
    'mod.refresh': 'Päivitä lista',
    'mod.none': 'Et moderoi yhtään kanavaa.',

    'boost.title': 'Äänenvahvistin',
    'boost.sub': 'Nostaa striimien äänenvoimakkuutta normaalia suuremmaksi.',

    'bar.boost': 'Äänenvahvistin {p} % – klikkaa vaihtaaksesi',
    'bar.modView': 'Avaa moderaattorinäkymä',
    'bar.msTitle': 'Multistreamin asetukset',
    'bar.chatMenu': 'Chatin valinnat',
    'bar.more': 'Lisää toimintoja',
    'bar.moreT': 'Lisää',
    'bar.add': 'Lisää toinen striimi',
    'bar.layout': 'Asettelu',
    'bar.swap': 'Vaihda paikkaa',
    'bar.audio': 'Ääni',
    'bar.audioOn': 'Ääni kuuluu: {n}',
    'bar.audioListen': 'Kuuntele: {n}',
    'bar.remove': 'Poista striimi',
    'bar.chatShow': 'Näytä chat',
    'bar.chatHide': 'Piilota chat',
    'bar.popOut': 'Avaa omaan ikkunaansa',
    'bar.popIn': 'Palauta pääikkunaan',
    'bar.mute': 'Mykistä tai palauta ääni',
    'bar.back': 'Takaisin',
    'bar.backTitle': 'Takaisin kanavan sivulle',
    'bar.clip': 'Klippi',
    'bar.clipTitle': 'Tee klippi kanavalta {n}',
    'bar.sub': 'Tilaa',
    'bar.subTitle': 'Tilaa kanava Twitchissä',
    'bar.reload': 'Lataa striimi uudelleen',
    'bar.reloadBoth': 'Lataa molemmat striimit uudelleen',
    'bar.muteOne': 'Mykistä {n}',
    'bar.unmuteOne': 'Palauta ääni: {n}',
    'bar.audioBothT': 'Kuuntele molempia',
    'bar.audioOneT': 'Kuuntele vain yhtä',
    'bar.chatBoth': 'Chatit rinnakkain',
    'bar.chatTabs': 'Chatit välilehdillä',

    'ms.swap': 'Vaihda paikkaa',
    'ms.chat': 'Chat',
    'ms.chatTabs': 'Välilehdet',
    'ms.chatBoth': 'Rinnakkain',
    'ms.close': 'Sulje {n}',
    'ms.done': 'Valmis',
    'ms.ended': '{n} lopetti – sen striimi suljettiin',

    'clip.who': 'Klippi: {n}',
    'clip.ph': 'Klipin otsikko (vapaaehtoinen)',
    'clip.last': 'viimeiset {s} s',
    'clip.go': 'Tee klippi',
    'clip.cancel': 'Peruuta',

    'pop.open': 'Avaa',
    'pop.update': 'Päivitys saatavilla',
    'pop.updateNow': 'Päivitä nyt',
    'pop.later': 'Myöhemmin',
    'pop.updating': 'Päivitetään…',
    'pop.updateFail': 'Päivitys epäonnistui',
    'pop.updateHow':
      'Tämä kopio on käännetty lähdekoodista: päivitä se samalla tavalla kuin asensit sen (esimerkiksi git pull ja scripts/run).',
    'pop.live': 'Live nyt',
    'pop.clip': 'Klippi valmis',
    'pop.copy': 'Kopioi linkki',
    'pop.copied': 'Kopioitu',
    'pop.copyFail': 'Kopiointi epäonnistui',
    'pop.edit': 'Muokkaa',
    'pop.auto': 'Lunastettu automaattisesti',
    'pop.drop': 'Drop lunastettu',

    'tab.drag': 'Raahaa järjestääksesi',
    'tab.popped': 'omassa ikkunassa',

    'cb.more': 'Lisää asetuksia',
    'cb.moreT': 'Avaa chatin lisäasetukset',
    'cb.side': 'Paikka',
    'cb.emotes': 'Hymiöt',
    'cb.show': 'Näytä chat',
    'cb.hide': 'Piilota chat',

    'chat.adv': 'Chatin lisäasetukset',
    'chat.advSub': 'FrankerFaceZ-lisäosan asetukset omassa ikkunassaan.',
    'chat.advBtn': 'Avaa asetukset',
    'chat.loading': 'Ladataan chattia…',
    'chat.sub': 'Chatin lisäosat ja hymiöt.',
    'chat.bttv': 'BetterTTV-hymiöt',
    'chat.bttvSub': 'Näytä BetterTTV:n hymiöt chatissa.',
    'chat.7tv': '7TV-hymiöt',
    'chat.7tvSub': 'Näytä 7TV:n hymiöt chatissa.',
    'chat.hint': 'Muutokset tulevat voimaan avoimissa chateissa heti.',

    'more.reload': 'Lataa uudelleen',
    'more.reloadBoth': 'Lataa molemmat uudelleen',
    'more.popOut': 'Omaan ikkunaan',
    'more.popIn': 'Palauta pääikkunaan',

    close: 'Sulje',
    cancel: 'Peruuta',
    test: 'Testaa',
    live: 'Livenä',
    offline: 'Offline',
    followers: '{n} seuraajaa',
    viewers: '{n} katsojaa',
    views: '{n} katselua',
    follow: 'Seuraa',
    followed: 'Seurataan',
    splitter: 'Raahaa muuttaaksesi kokoa',

    'ago.min': '{n} min sitten',
    'ago.h': '{n} h sitten',
    'ago.d': '{n} pv sitten',
    'ago.mo': '{n} kk sitten',
    'ago.y': '{n} v sitten',

    'login.title': 'Tervetuloa Vimbleen',
    'login.sub': 'Kirjaudu Twitch-tililläsi, niin Vimble pitää silmällä kanaviasi puolestasi.',
    'login.button': 'Kirjaudu Twitchillä',
    'login.foot': 'Kirjautuminen tapahtuu Twitchin omalla sivulla. Vimble ei näe salasanaasi.',
    'login.wait': 'Kirjaudu avautuneessa ikkunassa. Lopuksi Twitch näyttää tämän koodin, paina siellä <b>Aktivoi</b>.',
    'login.waiting': 'Odotetaan vahvistusta…',
    'login.showWindow': 'Näytä kirjautumisikkuna',
    'login.noClientId':
      'Tästä käännöksestä puuttuu Twitch-sovellustunnus (client ID), joten kirjautuminen ei onnistu. Rekisteröi sovellus osoitteessa dev.twitch.tv/console (asiakastyyppi Public, laitekoodikirjautuminen sallittuna) ja käännä Vimble sen tunnuksella: VIMBLE_CLIENT_ID=… scripts/run tai scripts/package. Tunnuksen voi antaa myös ympäristömuuttujana VIMBLE_CLIENT_ID Vimbleä käynnistettäessä.',

    'ben.notify': 'Ilmoitus heti, kun kanava menee liveen',
    'ben.chat': 'Striimi ja chat samassa ikkunassa',
    'ben.points': 'Kanavapisteiden bonukset lunastetaan puolestasi',
    'ben.multi': 'Kaksi striimiä rinnakkain',

    'side.search': 'Hae kanavia',
    'side.all': 'Kaikki',
    'side.liveOnly': 'Livenä',
    'side.notified': 'Ilmoitukset',
    'side.notifiedTitle': 'Kanavat, joista saat ilmoituksen',
    'side.liveCount': '{n} livenä',
    'err.network': 'Yhteyttä ei saatu. Tarkista verkkoyhteys.',
    'err.http': 'Twitch ei vastannut pyyntöön (HTTP {code}). Yritä hetken päästä uudelleen.',
    'side.stale': 'Live-tiedot voivat olla vanhentuneita: viimeisin tarkistus epäonnistui.',
    'tab.close': 'Sulje {n}',
    'tab.more': '{n} välilehteä piilossa – näytä seuraava',
    'view.adblockMissing': 'Mainosestoskriptiä ei ole asennettu. Lisää se tiedostoksi {p}, niin kytkin toimii.',
    'view.hwAccelNowOn': 'Tällä käynnistyskerralla: käytössä',
    'view.hwAccelNowOff': 'Tällä käynnistyskerralla: pois käytöstä',
    'side.collapse': 'Pienennä sivupalkki',
    'side.expand': 'Laajenna sivupalkki',
    'side.settings': 'Asetukset',
    'side.followed': 'Omat kanavat',
    'side.others': 'Muut kanavat',
    'side.added': 'lisätty',
    'side.loading': 'Haetaan kanavia…',
    'side.searching': 'Haetaan…',
    'side.noResults': 'Ei hakutuloksia.',
    'side.noneLive': 'Kukaan ei ole nyt livenä.',
    'side.noneNotified': 'Et ole laittanut ilmoituksia päälle yhdellekään kanavalle.',
    'side.noneFollowed': 'Et seuraa vielä yhtään kanavaa. Hae kanavia yläpuolelta.',
    'side.left': 'Vasemmalla',
    'side.below': 'Alla',
    'side.right': 'Oikealla',

    'upd.title': 'Päivitykset',
    'upd.sub': 'Vimble tarkistaa päivitykset itse kerran päivässä.',
    'upd.check': 'Tarkista nyt',
    'upd.install': 'Asenna päivitys',
    'upd.notes': 'Uutta tässä versiossa',
    'upd.checking': 'Tarkistetaan…',
    'upd.available': 'Uusi versio {v} on saatavilla.',
    'upd.latest': 'Käytössä on uusin versio ({v}).',
    'upd.installing': 'Asennetaan…',
    'upd.error': 'Tarkistus ei onnistunut. Yritä myöhemmin uudelleen.',
    'upd.installError': 'Päivitys epäonnistui: {why}',
    'upd.how':
      'Tämä kopio on käännetty lähdekoodista: päivitä se samalla tavalla kuin asensit sen (esimerkiksi git pull ja scripts/run).',

    'row.autoOn': 'Katseluputki päällä\nKanava avautuu taustalle mykistettynä, kun se menee liveen.',
    'row.autoOff': 'Katseluputki pois\nKlikkaa, niin kanava avautuu taustalle, kun se menee liveen.',
    'row.bellOn': 'Ilmoitukset päällä',
    'row.bellOff': 'Ilmoitukset pois',
    'row.more': 'Lisää valintoja',
    'row.sound': 'Ilmoitusääni',
    'row.test': 'Testaa ilmoitusta',
    'row.remove': 'Poista listalta',
    'row.add': 'Lisää listalle',
    'row.added': 'Kanava lisätty listalle.',

    'follow.title': 'Seuraa kanavaa Twitchissä',
    'followed.title': 'Lopeta seuraaminen',

    'layout.side': 'Rinnakkain',
    'layout.pip': 'Kuva kuvassa',
    'layout.stack': 'Päällekkäin',

    'stage.title': 'Valitse kanava',
    'stage.sub': 'Klikkaa kanavaa sivupalkissa, niin sen striimi ja chat avautuvat tähän.',

    'web.title': 'Kirjaudu myös Twitchin sivuille',
    'web.sub': 'Striimit ja chat toimivat parhaiten, kun olet kirjautunut niihin.',
    'web.chat': 'Kirjoita chattiin',
    'web.points': 'Kerää kanavapisteitä',
    'web.time': 'Katseluaikasi kertyy kanaville',
    'web.later': 'Myöhemmin',

    'popped.title': 'Striimi on omassa ikkunassaan',
    'popped.sub': 'Voit siirtää ikkunaa ja muuttaa sen kokoa vapaasti.',
    'popped.button': 'Palauta tänne',

    'cp.offline': 'OFFLINE',
    'cp.lastLive': 'Viimeksi livenä {t}',
    'cp.clips': 'Suosituimmat klipit',
    'cp.noClips': 'Kanavalla ei ole vielä klippejä.',
    'cp.about': 'Tietoja',

    'pick.title': 'Lisää toinen striimi',
    'pick.liveFollowed': 'Livenä nyt',
    'pick.none': 'Kukaan muu ei ole nyt livenä. Hae kanavaa nimellä.',

    'toast.loginToFollow': 'Kirjaudu ensin Twitchin sivuille, niin voit seurata kanavia.',
    'toast.following': 'Aloitetaan seuraaminen…',
    'toast.unfollowing': 'Lopetetaan seuraaminen…',
    'toast.nowFollowing': 'Seuraat nyt kanavaa {n}.',
    'toast.notFollowing': 'Et enää seuraa kanavaa {n}.',
    'toast.followFailed': 'Twitch ei vahvistanut muutosta. Yritä uudelleen.',
    'toast.clipping': 'Tehdään klippiä…',
    'toast.bonus': 'Bonusarkku lunastettu: {n}',
    'toast.drop': 'Drop lunastettu: {n}',

    'confirm.unfollow': 'Lopetetaanko kanavan {n} seuraaminen?',
    'confirm.clipScope': 'Klippien tekemiseen tarvitaan uusi lupa. Kirjaudutaanko uudelleen?',
    'confirm.logout': 'Kirjaudutaanko ulos? Ilmoitusvalinnat säilyvät.',
    'confirm.unlimited':
      'Ilman välilehtirajaa monta avointa striimiä voi kuormittaa konetta raskaasti.\nPoistetaanko raja?',
    'confirm.adblockRestart':
      'Mainosesto vaihtuu avoimissa striimeissä, kun Vimble käynnistetään uudelleen. Käynnistetäänkö nyt?',
    'confirm.restart': 'Muutos tulee voimaan, kun Vimble käynnistetään uudelleen. Käynnistetäänkö nyt?',

    'snd.default': 'Oletusääni',
    'snd.file': 'Oma tiedosto…',
    'snd.win:Default': 'Ilmoitus',
    'snd.win:Messaging': 'Viesti',
    'snd.win:Email': 'Sähköposti',
    'snd.win:Calendar': 'Kalenteri',
    'snd.win:Nudge': 'Tönäisy',
    'snd.win:Proximity': 'Yhteys',
    'snd.win:Chimes': 'Kellot',
    'snd.win:Tada': 'Tada!',
    'snd.none': 'Äänetön',

    'set.title': 'Asetukset',
    'set.close': 'Sulje asetukset',

    'notif.sub': 'Miten kuulet, kun kanava menee liveen.',
    'notif.sound': 'Ilmoitusääni',
    'notif.soundSub': 'Soi, kun kanava menee liveen. Kanavakohtaisen äänen valitset kanavan valikosta.',
    'notif.dur': 'Ilmoituksen kesto',
    'notif.durSub': 'Kuinka kauan ilmoitus pysyy näkyvissä.',
    'notif.interval': 'Tarkistusväli',
    'notif.intervalSub': 'Kuinka usein Vimble tarkistaa, kuka on livenä.',

    'dur.5': '5 sekuntia',
    'dur.10': '10 sekuntia',
    'dur.20': '20 sekuntia',
    'dur.60': '1 minuutti',
    'dur.0': 'Kunnes suljen',

    'int.30': '30 sekuntia',
    'int.60': '1 minuutti',
    'int.120': '2 minuuttia',
    'int.300': '5 minuuttia',
    'int.900': '15 minuuttia',

    'view.sub': 'Striimien katselu ja ikkunan toiminta.',
    'view.lang': 'Kieli',
    'view.langSub': 'Vimblen käyttöliittymän kieli.',
    'view.adblock': 'Mainosesto',
    'view.adblockSub': 'Yrittää ohittaa striimien mainoskatkot.',
    'view.unlimited': 'Ei välilehtirajaa',
    'view.unlimitedSub': 'Salli useampi kuin 10 avointa striimiä.',
    'view.hwAccel': 'Laitteistokiihdytys',
    'view.hwAccelSub': 'Näytönohjain piirtää videon. Muutos tulee voimaan uudelleenkäynnistyksen jälkeen.',
    'view.multiAudio': 'Multistreamin ääni',
    'view.multiAudioSub': 'Kuuletko uudessa kahden striimin välilehdessä yhden vai molemmat.',
    'view.audioOne': 'Yksi',
    'view.audioBoth': 'Molemmat',
    'view.multiChat': 'Multistreamin chat',
    'view.multiChatSub': 'Kahden striimin chatit välilehdillä tai rinnakkain.',
    'view.chatTabs': 'Välilehdet',
    'view.chatBoth': 'Rinnakkain',
    'view.chatSide': 'Chatin paikka',
    'view.chatSideSub': 'Chat striimin vieressä tai sen alla.',
    'view.autostart': 'Käynnistä koneen mukana',
    'view.autostartSub': 'Vimble käynnistyy, kun kirjaudut koneelle, ja odottaa ilmoitusalueella.',

    'claim.sub': 'Vimble lunastaa palkinnot puolestasi.',
    'claim.bonus': 'Bonusarkut',
    'claim.bonusSub': 'Lunasta kanavapisteiden bonusarkut avoimilla kanavilla.',
    'claim.drops': 'Dropit',
    'claim.dropsSub': 'Lunasta valmiit dropit taustalla ja näytä niistä ilmoitus.',

    'streak.sub': 'Tärkeimmät kanavasi avautuvat taustalle itsestään, kun ne menevät liveen.',
    'streak.empty': 'Lista on tyhjä. Laita katseluputki päälle kanavan liekistä sivupalkissa.',
    'streak.drag': 'Raahaa muuttaaksesi järjestystä',
    'streak.off': 'Poista katseluputkesta',
    'streak.hint': 'Ylimpänä listalla oleva livekanava avautuu ensin.',

    'about.log': 'Lokitiedosto',
    'about.logSub': 'Vimble kirjaa tapahtumat tiedostoon vimble.log.',
    'about.logBtn': 'Avaa kansio',
    'about.close': 'Ikkunan sulkeminen',
    'about.closeSub': 'Kun suljet ikkunan, Vimble jää ilmoitusalueelle. Lopeta Vimble ilmoitusalueen valikosta.',
    'about.site': 'Verkkosivu',
    'about.siteSub': 'Uutiset ja ohjeet.',
    'about.credits': 'Kiitokset',
    'about.creditsSub':
      'Kuvakkeet: Lucide (ISC- ja MIT-lisenssit), mukana ohjelmassa. Chatin lisäosat FrankerFaceZ, BetterTTV ja 7TV ladataan niiden omista palveluista.',

    'acc.sub': 'Twitch-tili, jolla Vimble seuraa kanaviasi.',
    'acc.account': 'Twitch-tili',
    'acc.logout': 'Kirjaudu ulos',
    'acc.web': 'Twitchin sivut',
    'acc.webOn': 'Kirjautunut – chat ja kanavapisteet toimivat.',
    'acc.webOff': 'Ei kirjautunut',

    'disc.open': 'Löydä striimejä',
    'disc.title': 'Löydä',
    'disc.sub': 'Selaa striimejä kategorian ja kielen mukaan.',
    'disc.game': 'Hae kategoriaa',
    'disc.allLangs': 'Kaikki kielet',
    'disc.most': 'Eniten katsojia',
    'disc.fewest': 'Vähiten katsojia',
    'disc.liveOnly': 'Vain livenä',
    'disc.query': 'Kanavan nimi',
    'disc.typeName': 'Kirjoita kanavan nimi.',
    'disc.more': 'Näytä lisää',
    'disc.notFollowed': 'Piilota seuratut',
  },
  en: {
    'nav.general': 'General',
    'nav.multi': 'Multistream',
    'nav.mod': 'Moderation',
    'nav.notif': 'Notifications',
    'nav.view': 'Viewing',
    'nav.chat': 'Chat',
    'nav.claim': 'Auto-claim',
    'nav.streak': 'Watch streak',
    'nav.account': 'Account',
    'nav.about': 'About',

    'gen.sub': 'Language, start-up and updates.',

    'multi.sub': 'Two streams in one tab.',
    'multi.hint':
      'Add a second stream with the plus button in the top bar. Change the layout, audio and chat from the Multistream menu.',

    'mod.sub': 'Tools for the channels you moderate.',
    'mod.view': 'Mod View button',
    'mod.viewSub': "Show a button in the top bar that opens Twitch's moderator view.",
    'mod.scope': 'Permission missing',
    'mod.scopeSub': 'Listing the channels you moderate needs a new permission. Log in again to grant it.',
    'mod.scopeBtn': 'Grant permission',
    'mod.list': 'Channels you moderate',
    'mod.refresh': 'Refresh list',
    'mod.none': "You don't moderate any channels.",

    'boost.title': 'Volume booster',
    'boost.sub': 'Makes streams louder than normal.',

    'bar.boost': 'Volume booster {p} % – click to change',
    'bar.modView': 'Open moderator view',
    'bar.msTitle': 'Multistream settings',
    'bar.chatMenu': 'Chat options',
    'bar.more': 'More actions',
    'bar.moreT': 'More',
    'bar.add': 'Add a second stream',
    'bar.layout': 'Layout',
    'bar.swap': 'Swap',
    'bar.audio': 'Audio',
    'bar.audioOn': 'Playing audio: {n}',
    'bar.audioListen': 'Listen to {n}',
    'bar.remove': 'Remove stream',
    'bar.chatShow': 'Show chat',
    'bar.chatHide': 'Hide chat',
    'bar.popOut': 'Pop out into its own window',
    'bar.popIn': 'Bring back to the main window',
    'bar.mute': 'Mute or unmute',
    'bar.back': 'Back',
    'bar.backTitle': 'Back to the channel page',
    'bar.clip': 'Clip',
    'bar.clipTitle': 'Clip {n}',
    'bar.sub': 'Subscribe',
    'bar.subTitle': 'Subscribe on Twitch',
    'bar.reload': 'Reload the stream',
    'bar.reloadBoth': 'Reload both streams',
    'bar.muteOne': 'Mute {n}',
    'bar.unmuteOne': 'Unmute {n}',
    'bar.audioBothT': 'Listen to both',
    'bar.audioOneT': 'Listen to one only',
    'bar.chatBoth': 'Chats side by side',
    'bar.chatTabs': 'Chats in tabs',

    'ms.swap': 'Swap',
    'ms.chat': 'Chat',
    'ms.chatTabs': 'Tabs',
    'ms.chatBoth': 'Side by side',
    'ms.close': 'Close {n}',
    'ms.done': 'Done',
    'ms.ended': '{n} ended – their stream was closed',

    'clip.who': 'Clip: {n}',
    'clip.ph': 'Clip title (optional)',
    'clip.last': 'last {s} s',
    'clip.go': 'Create clip',
    'clip.cancel': 'Cancel',

    'pop.open': 'Open',
    'pop.update': 'Update available',
    'pop.updateNow': 'Update now',
    'pop.later': 'Later',
    'pop.updating': 'Updating…',
    'pop.updateFail': 'Update failed',
    'pop.updateHow':
      'This copy was built from source: update it the way you installed it (for example git pull and scripts/run).',
    'pop.live': 'Live now',
    'pop.clip': 'Clip ready',
    'pop.copy': 'Copy link',
    'pop.copied': 'Copied',
    'pop.copyFail': "Couldn't copy",
    'pop.edit': 'Edit',
    'pop.auto': 'Claimed automatically',
    'pop.drop': 'Drop claimed',

    'tab.drag': 'Drag to reorder',
    'tab.popped': 'in its own window',

    'cb.more': 'More settings',
    'cb.moreT': 'Open advanced chat settings',
    'cb.side': 'Position',
    'cb.emotes': 'Emotes',
    'cb.show': 'Show chat',
    'cb.hide': 'Hide chat',

    'chat.adv': 'Advanced chat settings',
    'chat.advSub': "The FrankerFaceZ add-on's settings, in a window of their own.",
    'chat.advBtn': 'Open settings',
    'chat.loading': 'Loading chat…',
    'chat.sub': 'Chat add-ons and emotes.',
    'chat.bttv': 'BetterTTV emotes',
    'chat.bttvSub': 'Show BetterTTV emotes in chat.',
    'chat.7tv': '7TV emotes',
    'chat.7tvSub': 'Show 7TV emotes in chat.',
    'chat.hint': 'Changes apply to open chats right away.',

    'more.reload': 'Reload',
    'more.reloadBoth': 'Reload both',
    'more.popOut': 'Pop out',
    'more.popIn': 'Pop back in',

    close: 'Close',
    cancel: 'Cancel',
    test: 'Test',
    live: 'Live',
    offline: 'Offline',
    followers: '{n} followers',
    viewers: '{n} viewers',
    views: '{n} views',
    follow: 'Follow',
    followed: 'Following',
    splitter: 'Drag to resize',

    'ago.min': '{n} min ago',
    'ago.h': '{n} h ago',
    'ago.d': '{n} d ago',
    'ago.mo': '{n} mo ago',
    'ago.y': '{n} y ago',

    'login.title': 'Welcome to Vimble',
    'login.sub': 'Log in with your Twitch account and Vimble keeps an eye on your channels for you.',
    'login.button': 'Log in with Twitch',
    'login.foot': "You log in on Twitch's own page. Vimble never sees your password.",
    'login.wait': 'Log in in the window that opened. Finally Twitch shows this code – press <b>Activate</b> there.',
    'login.waiting': 'Waiting for confirmation…',
    'login.showWindow': 'Show login window',
    'login.noClientId':
      "This build has no Twitch client ID, so signing in isn't possible. Register an application at dev.twitch.tv/console (client type Public, device-code sign-in allowed), then build Vimble with its ID: VIMBLE_CLIENT_ID=… scripts/run or scripts/package. The ID can also be given in the VIMBLE_CLIENT_ID environment variable when Vimble starts.",

    'ben.notify': 'A notification as soon as a channel goes live',
    'ben.chat': 'Stream and chat in one window',
    'ben.points': 'Channel-points bonuses claimed for you',
    'ben.multi': 'Two streams side by side',

    'side.search': 'Search channels',
    'side.all': 'All',
    'side.liveOnly': 'Live',
    'side.notified': 'Notified',
    'side.notifiedTitle': 'Channels you get notified about',
    'side.liveCount': '{n} live',
    'err.network': "Couldn't connect. Check the network connection.",
    'err.http': "Twitch couldn't answer the request (HTTP {code}). Try again in a moment.",
    'side.stale': 'Live info may be out of date: the last check failed.',
    'tab.close': 'Close {n}',
    'tab.more': '{n} tabs out of sight – show the next',
    'view.adblockMissing': 'No ad-blocking script is installed. Put one at {p} to use this switch.',
    'view.hwAccelNowOn': 'This run: on',
    'view.hwAccelNowOff': 'This run: off',
    'side.collapse': 'Collapse side bar',
    'side.expand': 'Expand side bar',
    'side.settings': 'Settings',
    'side.followed': 'Your channels',
    'side.others': 'Other channels',
    'side.added': 'added',
    'side.loading': 'Loading channels…',
    'side.searching': 'Searching…',
    'side.noResults': 'No results.',
    'side.noneLive': 'Nobody is live right now.',
    'side.noneNotified': "You haven't turned on notifications for any channel.",
    'side.noneFollowed': "You don't follow any channels yet. Search for channels above.",
    'side.left': 'Left',
    'side.below': 'Below',
    'side.right': 'Right',

    'upd.title': 'Updates',
    'upd.sub': 'Vimble checks for updates by itself once a day.',
    'upd.check': 'Check now',
    'upd.install': 'Install update',
    'upd.notes': "What's new",
    'upd.checking': 'Checking…',
    'upd.available': 'New version {v} is available.',
    'upd.latest': "You're on the latest version ({v}).",
    'upd.installing': 'Installing…',
    'upd.error': "Couldn't check. Try again later.",
    'upd.installError': 'Update failed: {why}',
    'upd.how':
      'This copy was built from source: update it the way you installed it (for example git pull and scripts/run).',

    'row.autoOn': 'Watch streak on\nThe channel opens muted in the background when it goes live.',
    'row.autoOff': 'Watch streak off\nClick to open the channel in the background when it goes live.',
    'row.bellOn': 'Notifications on',
    'row.bellOff': 'Notifications off',
    'row.more': 'More options',
    'row.sound': 'Notification sound',
    'row.test': 'Test notification',
    'row.remove': 'Remove from list',
    'row.add': 'Add to your list',
    'row.added': 'Channel added to your list.',

    'follow.title': 'Follow on Twitch',
    'followed.title': 'Unfollow',

    'layout.side': 'Side by side',
    'layout.pip': 'Picture in picture',
    'layout.stack': 'Stacked',

    'stage.title': 'Pick a channel',
    'stage.sub': 'Click a channel in the side bar to open its stream and chat here.',

    'web.title': "Log in to Twitch's pages too",
    'web.sub': "Streams and chat work best when you're logged in to them.",
    'web.chat': 'Write in chat',
    'web.points': 'Collect channel points',
    'web.time': 'Your watch time counts for the channels',
    'web.later': 'Later',

    'popped.title': 'The stream is in its own window',
    'popped.sub': 'You can move and resize that window freely.',
    'popped.button': 'Bring it back',

    'cp.offline': 'OFFLINE',
    'cp.lastLive': 'Last live {t}',
    'cp.clips': 'Popular clips',
    'cp.noClips': 'No clips on this channel yet.',
    'cp.about': 'About',

    'pick.title': 'Add a second stream',
    'pick.liveFollowed': 'Live now',
    'pick.none': 'Nobody else is live right now. Search for a channel by name.',

    'toast.loginToFollow': "Log in to Twitch's pages first to follow channels.",
    'toast.following': 'Following…',
    'toast.unfollowing': 'Unfollowing…',
    'toast.nowFollowing': 'You now follow {n}.',
    'toast.notFollowing': 'You no longer follow {n}.',
    'toast.followFailed': "Twitch didn't confirm the change. Try again.",
    'toast.clipping': 'Creating clip…',
    'toast.bonus': 'Bonus chest claimed: {n}',
    'toast.drop': 'Drop claimed: {n}',

    'confirm.unfollow': 'Unfollow {n}?',
    'confirm.clipScope': 'Creating clips needs a new permission. Log in again?',
    'confirm.logout': 'Log out? Your notification choices are kept.',
    'confirm.unlimited':
      'Without a tab limit, many open streams can put a heavy load on your computer.\nRemove the limit?',
    'confirm.adblockRestart': 'Ad blocking changes in open streams when Vimble restarts. Restart now?',
    'confirm.restart': 'The change takes effect when Vimble restarts. Restart now?',

    'snd.default': 'Default sound',
    'snd.file': 'Custom file…',
    'snd.win:Default': 'Notification',
    'snd.win:Messaging': 'Message',
    'snd.win:Email': 'Email',
    'snd.win:Calendar': 'Calendar',
    'snd.win:Nudge': 'Nudge',
    'snd.win:Proximity': 'Connection',
    'snd.win:Chimes': 'Chimes',
    'snd.win:Tada': 'Tada!',
    'snd.none': 'Silent',

    'set.title': 'Settings',
    'set.close': 'Close settings',

    'notif.sub': 'How you hear that a channel went live.',
    'notif.sound': 'Notification sound',
    'notif.soundSub': 'Plays when a channel goes live. Pick a sound per channel from its menu.',
    'notif.dur': 'Card duration',
    'notif.durSub': 'How long a notification stays on screen.',
    'notif.interval': 'Check interval',
    'notif.intervalSub': 'How often Vimble checks who is live.',

    'dur.5': '5 seconds',
    'dur.10': '10 seconds',
    'dur.20': '20 seconds',
    'dur.60': '1 minute',
    'dur.0': 'Until I close it',

    'int.30': '30 seconds',
    'int.60': '1 minute',
    'int.120': '2 minutes',
    'int.300': '5 minutes',
    'int.900': '15 minutes',

    'view.sub': 'Watching streams and how the window behaves.',
    'view.lang': 'Language',
    'view.langSub': "The language of Vimble's interface.",
    'view.adblock': 'Ad blocking',
    'view.adblockSub': 'Tries to skip ad breaks in streams.',
    'view.unlimited': 'No tab limit',
    'view.unlimitedSub': 'Allow more than 10 open streams.',
    'view.hwAccel': 'Hardware acceleration',
    'view.hwAccelSub': 'The graphics card draws the video. Takes effect after a restart.',
    'view.multiAudio': 'Multistream audio',
    'view.multiAudioSub': "Whether a new two-stream tab plays one stream's audio or both.",
    'view.audioOne': 'One',
    'view.audioBoth': 'Both',
    'view.multiChat': 'Multistream chat',
    'view.multiChatSub': "The two streams' chats in tabs or side by side.",
    'view.chatTabs': 'Tabs',
    'view.chatBoth': 'Side by side',
    'view.chatSide': 'Chat position',
    'view.chatSideSub': 'Chat beside the stream or below it.',
    'view.autostart': 'Start with the computer',
    'view.autostartSub': 'Vimble starts when you log in to your computer and waits in the tray.',

    'claim.sub': 'Vimble claims rewards for you.',
    'claim.bonus': 'Bonus chests',
    'claim.bonusSub': 'Claim channel-points bonus chests on open channels.',
    'claim.drops': 'Drops',
    'claim.dropsSub': 'Claim finished drops in the background and show a notification.',

    'streak.sub': 'Your top channels open in the background by themselves when they go live.',
    'streak.empty': 'The list is empty. Turn on a watch streak with the flame on a channel in the side bar.',
    'streak.drag': 'Drag to change the order',
    'streak.off': 'Remove from watch streak',
    'streak.hint': 'The live channel highest on the list opens first.',

    'about.log': 'Log file',
    'about.logSub': 'Vimble writes what happens to the file vimble.log.',
    'about.logBtn': 'Open folder',
    'about.close': 'Closing the window',
    'about.closeSub': 'When you close the window, Vimble stays in the tray. Quit Vimble from the tray menu.',
    'about.site': 'Website',
    'about.siteSub': 'News and help.',
    'about.credits': 'Credits',
    'about.creditsSub':
      'Icons: Lucide (ISC and MIT licences), shipped with the program. The chat add-ons FrankerFaceZ, BetterTTV and 7TV load from their own services.',

    'acc.sub': 'The Twitch account Vimble follows your channels with.',
    'acc.account': 'Twitch account',
    'acc.logout': 'Log out',
    'acc.web': "Twitch's pages",
    'acc.webOn': 'Logged in – chat and channel points work.',
    'acc.webOff': 'Not logged in',

    'disc.open': 'Discover streams',
    'disc.title': 'Discover',
    'disc.sub': 'Browse streams by category and language.',
    'disc.game': 'Search category',
    'disc.allLangs': 'All languages',
    'disc.most': 'Most viewers',
    'disc.fewest': 'Fewest viewers',
    'disc.liveOnly': 'Live only',
    'disc.query': 'Channel name',
    'disc.typeName': 'Type a channel name.',
    'disc.more': 'Show more',
    'disc.notFollowed': 'Hide followed',
  },
};

// The current language; changed only through setLang.
export let LANG = 'fi';

const hasOwn = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);

// The text of `key` in the current language, else in Finnish, else the key
// itself; then every {name} placeholder that `vars` has a value for is
// filled in, wherever it occurs.
export function t(key, vars) {
  let text;
  if (hasOwn(I18N[LANG], key)) text = I18N[LANG][key];
  else if (hasOwn(I18N.fi, key)) text = I18N.fi[key];
  else text = String(key);
  if (vars == null) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    hasOwn(vars, name) && vars[name] !== undefined && vars[name] !== null ? String(vars[name]) : whole,
  );
}

// Fills the texts named by data-t (text), data-th (markup, our own texts
// only), data-tt (tooltip) and data-tp (placeholder) under root.
export function applyI18n(root) {
  const scope = root || document;
  const each = (attr, fn) => {
    const list = Array.from(scope.querySelectorAll('[' + attr + ']'));
    if (scope !== document && scope.hasAttribute && scope.hasAttribute(attr)) list.unshift(scope);
    for (const el of list) fn(el, t(el.getAttribute(attr)));
  };
  each('data-t', (el, s) => {
    el.textContent = s;
  });
  each('data-th', (el, s) => {
    el.innerHTML = s;
  });
  each('data-tt', (el, s) => {
    el.title = s;
  });
  each('data-tp', (el, s) => {
    el.placeholder = s;
  });
}

// Switches the language ("en" exactly, anything else Finnish). True when
// something changed; the caller then redraws what its scripts built.
export function setLang(lang) {
  const next = lang === 'en' ? 'en' : 'fi';
  if (next === LANG && document.documentElement.lang === next) return false;
  LANG = next;
  document.documentElement.lang = next;
  applyI18n(document);
  return true;
}

// --- formatting -------------------------------------------------------------

// Viewer counts in a short form: 999, 1.2K / 1,2 t., 12K / 12 t.
// Cut, not rounded, so 9999 never turns into "10.0K".
export function fmtCompact(n) {
  const v = Number(n);
  if (!Number.isFinite(v)) return '';
  const unit = LANG === 'en' ? 'K' : ' t.';
  if (v >= 10000) return Math.floor(v / 1000) + unit;
  if (v >= 1000) {
    const s = (Math.floor(v / 100) / 10).toFixed(1);
    return (LANG === 'en' ? s : s.replace('.', ',')) + unit;
  }
  return String(Math.max(0, Math.floor(v)));
}

// Counts in full, grouped the local way.
export function fmtFull(n) {
  const v = Number(n);
  if (!Number.isFinite(v)) return '';
  return v.toLocaleString(LANG === 'en' ? 'en-US' : 'fi-FI');
}

// How long ago a moment (ISO 8601 text, Date or milliseconds) was.
export function fmtAgo(when, now) {
  const then = when instanceof Date ? when.getTime() : typeof when === 'number' ? when : Date.parse(when);
  if (!Number.isFinite(then)) return '';
  const mins = Math.max(0, Math.floor(((now === undefined ? Date.now() : now) - then) / 60000));
  if (mins < 60) return t('ago.min', { n: mins });
  const hours = Math.floor(mins / 60);
  if (hours < 24) return t('ago.h', { n: hours });
  const days = Math.floor(hours / 24);
  if (days < 30) return t('ago.d', { n: days });
  const months = Math.floor(days / 30);
  if (months < 12) return t('ago.mo', { n: months });
  return t('ago.y', { n: Math.floor(months / 12) });
}

// A clip's length as m:ss.
export function fmtClipLen(secs) {
  const s = Math.max(0, Math.round(Number(secs) || 0));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

// Release notes may carry "FI:" and "EN:" lines; keeps the lines of `lang`
// ("fi" when absent). Notes without such lines come back unchanged.
export function pickNotes(notes, lang) {
  const text = notes == null ? '' : String(notes);
  const lines = text.split(/\r?\n/);
  const tagged = lines.some((l) => /^(FI|EN):/i.test(l));
  if (!tagged) return text;
  const prefix = (lang ? String(lang) : 'fi').toUpperCase() + ':';
  return lines
    .filter((l) => l.toUpperCase().startsWith(prefix))
    .map((l) => l.slice(3).trim())
    .join('\n');
}
