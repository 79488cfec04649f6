// A stand-in for the native core behind exactly the page's transport: it takes
// the posted JSON texts and answers through window.__TAMBERLYN__.resolve.
//
// The function must stay self-contained: the browser tests inject its source
// text as an init script, so it may not reach anything outside its own body.
export function installFakeCore(win, options = {}) {
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const catalogue = [
    ['tiny.en', '~75 MB'],
    ['base.en', '~142 MB'],
    ['small.en', '~466 MB'],
    ['tiny', '~75 MB'],
    ['base', '~142 MB'],
    ['small', '~466 MB'],
    ['medium', '~1.5 GB'],
  ];
  const state = {
    settings: {
      model: 'tiny.en',
      language: 'en',
      hotkey: 'CommandOrControl+Shift+Space',
      showNotification: true,
      outputMode: 'autoPaste',
      restoreClipboard: false,
      ...options.settings,
    },
    downloaded: new Set(options.downloaded ?? ['tiny.en']),
    history: options.history ?? [],
    autostart: options.autostart ?? false,
    capabilities: {
      compiledWithVulkan: true,
      hasVulkanDevice: false,
      platform: 'linux',
      supportsAutoPaste: true,
      supportsForegroundRestore: true,
      ...options.capabilities,
    },
  };
  // Commands listed here fail with the given text.
  const failures = { ...options.fail };
  // Commands listed here wait until the test releases them.
  const held = new Set(options.hold ?? []);
  const waiting = [];
  const calls = [];

  const reply = (id, ok, value) => {
    // Asynchronous like the real shell, but on a microtask so that tests with
    // fake timers still get their replies.
    Promise.resolve().then(() => win.__TAMBERLYN__.resolve(id, ok, clone(value)));
  };

  // An event the core sends while a command runs: it reaches the page before
  // the command's reply, and the other windows' pages too when the test has
  // linked them (see __shareEvent in the browser tests' harness).
  const announce = (name, payload) => {
    Promise.resolve().then(() => {
      win.__TAMBERLYN__.emit(name, clone(payload));
      win.__shareEvent?.(name, clone(payload));
    });
  };
  const announceStatus = (kind, message) =>
    announce('app-status', {
      state: kind,
      message,
      recordingDuration: 0,
      canAutoPaste: true,
      outputMode: state.settings.outputMode,
    });

  const stats = () => {
    const totalWords = state.history.reduce((sum, e) => sum + e.wordCount, 0);
    const totalSpeakingSecs = state.history.reduce((sum, e) => sum + e.recordingDuration, 0);
    return {
      totalEntries: state.history.length,
      totalWords,
      totalSpeakingSecs,
      avgWpm: totalSpeakingSecs > 0 ? totalWords / (totalSpeakingSecs / 60) : 0,
    };
  };

  const hotkeyAccepted = (text) =>
    /^((CommandOrControl|Alt|Shift)\+)*([A-Z0-9]|F\d{1,2}|Space|Up|Down|Left|Right|Tab|Backspace|Delete|Home|End|PageUp|PageDown)$/.test(
      text,
    );

  const handlers = {
    get_settings: () => state.settings,
    set_settings: ({ settings }) => {
      if (!hotkeyAccepted(settings.hotkey)) throw `Invalid hotkey: ${settings.hotkey}`;
      if (!state.downloaded.has(settings.model)) {
        throw `Model '${settings.model}' not found. Download it from Settings > Models.`;
      }
      state.settings = { ...settings };
      announce('settings-saved', state.settings);
      announceStatus('idle', 'Settings saved.');
      return state.settings;
    },
    get_models: () => catalogue.map(([name, size]) => ({ name, size, downloaded: state.downloaded.has(name) })),
    download_model: ({ modelName }) => {
      state.downloaded.add(modelName);
      announce('model-download-progress', { model: modelName, progress: 100 });
      announceStatus('idle', `Model '${modelName}' downloaded.`);
      return null;
    },
    get_capabilities: () => state.capabilities,
    get_autostart: () => state.autostart,
    set_autostart: ({ enabled }) => {
      state.autostart = enabled;
      return null;
    },
    get_history: () => state.history,
    get_history_stats: stats,
    clear_history: () => {
      state.history = [];
      return null;
    },
    copy_history_text: () => null,
    open_control: () => null,
    get_permissions: () => ({ microphone: 'granted', accessibility: 'granted' }),
    start_recording: () => null,
    stop_recording: () => null,
    'shell:event.listen': () => null,
    'shell:event.unlisten': () => null,
    'shell:window.close': () => null,
    'shell:window.startDragging': () => null,
    'shell:window.toggleMaximize': () => null,
  };

  const run = (call) => {
    const { id, cmd, args } = call;
    if (cmd in failures) return reply(id, false, failures[cmd]);
    const handler = handlers[cmd];
    if (!handler) return reply(id, false, `command ${cmd} not found`);
    try {
      reply(id, true, handler(args));
    } catch (err) {
      reply(id, false, String(err));
    }
  };

  win.webkit = {
    messageHandlers: {
      tamberlyn: {
        postMessage(text) {
          const call = JSON.parse(text);
          calls.push(call);
          if (held.has(call.cmd)) waiting.push(call);
          else run(call);
        },
      },
    },
  };

  const core = {
    state,
    failures,
    calls,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
    emit: (name, payload) => win.__TAMBERLYN__.emit(name, clone(payload)),
    // An event that the core sent to another window's page: this page gets it
    // too, and this stand-in takes over what it tells of the one core's state,
    // so that both windows' replies agree afterwards.
    receive(name, payload) {
      if (name === 'settings-saved') state.settings = clone(payload);
      const downloaded = name === 'app-status' && /^Model '(.+)' downloaded\.$/.exec(payload.message);
      if (downloaded) state.downloaded.add(downloaded[1]);
      core.emit(name, payload);
    },
    // Answers every held call of this command, with the command's normal reply
    // or with the given failure text.
    release(cmd, failure) {
      held.delete(cmd);
      for (const call of waiting.filter((c) => c.cmd === cmd)) {
        waiting.splice(waiting.indexOf(call), 1);
        if (failure !== undefined) reply(call.id, false, failure);
        else run(call);
      }
    },
  };
  win.__fakeCore = core;
  return core;
}
