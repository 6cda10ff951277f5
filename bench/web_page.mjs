// The caller's web page as a caller feels it, beside the same door reached over a plain
// TCP connection (what a telnet client without negotiation is) on the same door port
// in the same run: loading the page to the main menu; a key's answer, from the key's
// event in the page to the answer parsed into xterm.js's buffer, parted hop by hop (the
// same keys through websockify without the browser part websockify's share from the
// browser's); the door's end after the caller goes away; the bytes the page loads. The
// key figures are taken quiet and again beside `stress-ng --cpu 15` when it is here.
//
//   node bench/web_page.mjs BUILD_DIR [webgl|dom]     (bench/web_page.sh runs it)
//
// webgl or dom asks the page for that renderer (its ?renderer=); without, the page
// chooses as it does for a caller.
//
// Goals: the page to the main menu within 0.5 s plus the greeting's terminal detection
// (the door waits a whole second for the terminal's answers); a key's answer within 2x
// of the same key over TCP; the page's own assets under 1 MB.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Bridge, MENU_TEXT, launchBrowser, onPath, waitFor } from '../tests/web/support.mjs';

const DETECTION_SECONDS = 1.0; // the greeting's detection: the door waits a whole second
const ROUNDS = 5; // calls of each kind, each with its keys
const KEYS = ['l', 'q', 'L', 'Q']; // each call's keys: as typed, and with Shift
const ANSWERS = { l: 'Which list?', q: MENU_TEXT, L: 'Which list?', Q: MENU_TEXT };
// A caller reads the answer before the next key: each key waits this long after the last
// answer's frame, so that no key lands in the frame of the one before.
const READING_MS = 100;
const STRESS = ['stress-ng', '--cpu', '15'];
const RENDERER = process.argv[3];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const pause = (ms) => new Promise((resolve) => {
  setTimeout(resolve, ms);
});

// Measured inside the page: when the WebSocket opened, and when a text is first on the
// screen (the frame after xterm.js parsed it); and for a key (`bench.arm`), from the
// key's event (its timeStamp: when the browser had the key) to the page's keydown
// handler, the key's bytes handed to the WebSocket, the answer's first message off it,
// the answer parsed into xterm.js's buffer (what a caller's terminal has), and the page's
// thread done with the frame that draws it (a task queued from that frame's callback).
const PAGE_PROBES = `
  window.bench = { opened: null, message: null, messages: 0, sent: null };
  const NativeSocket = window.WebSocket;
  const send = NativeSocket.prototype.send;
  NativeSocket.prototype.send = function sendTimed(data) {
    if (window.bench.sent === null) window.bench.sent = performance.now();
    return send.call(this, data);
  };
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('open', () => { window.bench.opened = performance.now(); });
      this.addEventListener('message', () => {
        window.bench.messages += 1;
        if (window.bench.message === null) window.bench.message = performance.now();
      });
    }
  };
  window.bench.has = (text) => {
    const terminal = window.lectern.terminal;
    const buffer = terminal.buffer.active;
    for (let y = buffer.baseY; y < buffer.baseY + terminal.rows; y++)
      if ((buffer.getLine(y)?.translateToString(true) ?? '').includes(text)) return true;
    return false;
  };
  window.bench.parsed = (text) => new Promise((resolve) => {
    if (window.bench.has(text)) return resolve(performance.now());
    const watch = window.lectern.terminal.onWriteParsed(() => {
      const parsed = performance.now(); // before the look, which is the benchmark's own
      if (!window.bench.has(text)) return;
      watch.dispose();
      resolve(parsed);
    });
  });
  window.bench.shown = (text) => window.bench.parsed(text).then(() =>
    new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now()))));
  window.bench.arm = (text) => {
    window.bench.answer = new Promise((resolve) => {
      window.addEventListener('keydown', (event) => {
        const key = event.timeStamp;
        const handler = performance.now();
        Object.assign(window.bench, { sent: null, message: null, messages: 0 });
        window.bench.parsed(text).then((parsed) => requestAnimationFrame(() => setTimeout(() =>
          resolve({ handler: handler - key, sent: window.bench.sent - key,
            message: window.bench.message - key, parsed: parsed - key,
            drawn: performance.now() - key, messages: window.bench.messages }))));
      }, { once: true, capture: true });
    });
  };
`;

async function pageLoad(browser, bridge) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  await page.addInitScript(PAGE_PROBES);
  const bodies = [];
  page.on('response', (response) => bodies.push(response.body().then((body) => body.length)));
  await page.goto(bridge.url + (RENDERER ? `?renderer=${RENDERER}` : ''));
  const menu = await page.evaluate((text) => window.bench.shown(text), MENU_TEXT);
  const opened = await page.evaluate(() => window.bench.opened);
  const bytes = (await Promise.all(bodies)).reduce((sum, length) => sum + length, 0);
  return { context, page, menu: menu / 1000, opened: opened / 1000, bytes };
}

async function pageKey(page, key) {
  await page.evaluate((text) => window.bench.arm(text), ANSWERS[key]);
  await page.keyboard.press(key);
  return page.evaluate(() => window.bench.answer);
}

// A plain TCP caller on the door port: connect to the menu, then keys and answers.
class TcpCaller {
  constructor(port) {
    this.port = port;
    this.seen = '';
    this.waiting = null;
  }

  connect() {
    const started = performance.now();
    this.socket = net.connect(this.port, '127.0.0.1');
    this.socket.setNoDelay(true);
    this.socket.on('data', (chunk) => {
      this.seen += chunk.toString('latin1');
      if (this.waiting && this.seen.includes(this.waiting.text)) {
        const { resolve } = this.waiting;
        this.waiting = null;
        resolve(performance.now());
      }
    });
    this.closed = new Promise((resolve) => this.socket.on('close', resolve));
    return this.until(MENU_TEXT).then((at) => (at - started) / 1000);
  }

  until(text) {
    if (this.seen.includes(text)) return Promise.resolve(performance.now());
    return new Promise((resolve) => {
      this.waiting = { text, resolve };
    });
  }

  async key(key) {
    this.seen = '';
    const sent = performance.now();
    this.socket.write(key);
    return await this.until(ANSWERS[key]) - sent;
  }
}

// The same keys through websockify without the browser: Node's own WebSocket client on
// the page's WebSocket address. Its difference from TCP is websockify's share of a key's
// answer; the page's difference from it is the browser's.
class BridgeCaller {
  constructor(url) {
    this.url = new URL('websockify', url);
    this.url.protocol = 'ws:';
    this.seen = '';
    this.waiting = null;
  }

  connect() {
    this.socket = new WebSocket(this.url);
    this.socket.binaryType = 'arraybuffer';
    this.socket.onmessage = (event) => {
      this.seen += Buffer.from(event.data).toString('latin1');
      if (this.waiting && this.seen.includes(this.waiting.text)) {
        const { resolve } = this.waiting;
        this.waiting = null;
        resolve(performance.now());
      }
    };
    return this.until(MENU_TEXT);
  }

  until(text) {
    if (this.seen.includes(text)) return Promise.resolve(performance.now());
    return new Promise((resolve) => {
      this.waiting = { text, resolve };
    });
  }

  async key(key) {
    this.seen = '';
    const sent = performance.now();
    this.socket.send(Buffer.from(key, 'latin1'));
    return await this.until(ANSWERS[key]) - sent;
  }
}

function line(name, value, unit, baseName, baseValue) {
  const ratio = baseValue > 0 ? value / baseValue : 0;
  console.log(`BENCH ${name}: ${value.toFixed(3)} ${unit} | baseline ${baseName}: ${
    baseValue.toFixed(3)} ${unit} | ratio ${ratio.toFixed(2)}x`);
}

// A key's answer as min and median, beside the same over TCP: both with the ratio.
function keyLine(name, values, baseName, baseValues) {
  for (const [which, pick] of [['median', median], ['min', (v) => Math.min(...v)]])
    line(`${name}_${which}`, pick(values), 'ms', `${baseName}, ${which}`, pick(baseValues));
}

async function doorEnd(bridge, node, count) {
  const started = performance.now();
  await waitFor(`the door on node ${node} to end`, () => bridge.calls(node).length >= count);
  return (performance.now() - started) / 1000;
}

// The calls of one condition (quiet, or beside stress-ng): ROUNDS calls each of the page,
// TCP and websockify alone, every call at the main menu then its keys, a call of each
// kind in turn, so that whatever else the machine does falls on all three alike.
async function calls(browser, bridge, figures) {
  const keys = { page: [], tcp: [], bridge: [] };
  for (let round = 0; round < ROUNDS; round++) {
    const call = await pageLoad(browser, bridge);
    figures.loads.push(call.menu);
    figures.opens.push(call.opened);
    figures.bytes = call.bytes;
    await call.page.locator('#terminal').click();
    figures.renderer = await call.page.evaluate(() =>
      `${window.lectern.renderer} (WebGL2: ${window.lectern.device ?? 'none'})`);
    for (const key of KEYS) {
      await pause(READING_MS);
      keys.page.push(await pageKey(call.page, key));
    }
    await call.context.close();
    figures.calls += 1;
    figures.webEnds.push(await doorEnd(bridge, 1, figures.calls));
    const caller = new TcpCaller(bridge.doorPort);
    figures.tcpLoads.push(await caller.connect());
    for (const key of KEYS) {
      await pause(READING_MS);
      keys.tcp.push(await caller.key(key));
    }
    caller.socket.destroy();
    figures.calls += 1;
    figures.tcpEnds.push(await doorEnd(bridge, 1, figures.calls));
    if (typeof WebSocket === 'function') {
      const bridged = new BridgeCaller(bridge.url);
      await bridged.connect();
      for (const key of KEYS) {
        await pause(READING_MS);
        keys.bridge.push(await bridged.key(key));
      }
      bridged.socket.close();
      figures.calls += 1;
      await doorEnd(bridge, 1, figures.calls);
    }
  }
  return keys;
}

function keyFigures(condition, keys) {
  const page = (name) => keys.page.map((key) => key[name]);
  const tcp = 'same key over TCP to the same door';
  console.log(`-- a key's answer, ${condition}: ${keys.page.length} keys in ${ROUNDS} calls ` +
    `of each kind (${KEYS.join(' ')} each call), ${READING_MS} ms after the last answer's frame`);
  console.log(`   in the page, median (min) from the key's event: the page's keydown ${
    median(page('handler')).toFixed(2)} (${Math.min(...page('handler')).toFixed(2)}) ms, ` +
    `the key handed to the WebSocket ${median(page('sent')).toFixed(2)} (${
      Math.min(...page('sent')).toFixed(2)}) ms, the answer's first message ${
      median(page('message')).toFixed(2)} (${Math.min(...page('message')).toFixed(2)}) ms, ` +
    `parsed ${median(page('parsed')).toFixed(2)} (${Math.min(...page('parsed')).toFixed(2)}) ms ` +
    `(in ${median(page('messages'))} message), its frame done ${
      median(page('drawn')).toFixed(2)} (${Math.min(...page('drawn')).toFixed(2)}) ms`);
  const tag = condition === 'quiet' ? '' : '_loaded';
  keyLine(`web_key_answer_parsed${tag}`, page('parsed'), tcp, keys.tcp);
  if (keys.bridge.length > 0) {
    keyLine(`bridge_key_answer_without_the_browser${tag}`, keys.bridge, tcp, keys.tcp);
    const wire = median(page('message')) - median(page('sent'));
    console.log(`   medians: TCP ${median(keys.tcp).toFixed(3)} ms; websockify adds ${
      (median(keys.bridge) - median(keys.tcp)).toFixed(3)} ms; the browser's WebSocket ` +
      `(send to message) ${wire.toFixed(3)} ms against ${median(keys.bridge).toFixed(3)} ` +
      `ms for Node's; the page's own share (key to send, message to parsed) ${
        (median(page('sent')) + median(page('parsed')) - median(page('message'))).toFixed(3)} ms`);
  } else {
    console.log('   (no WebSocket in this Node: the key through websockify alone is not measured)');
  }
  line(`web_key_answer_frame_done${tag}`, median(page('drawn')), 'ms', `${tcp}, median`,
    median(keys.tcp));
}

// Where the page's thread spends a key: Chromium's own sampling profile of the page
// over a call's keys, each function's time with what it calls, per key. What is not
// listed is the browser's own work or the page's thread idle (waiting for the answer).
async function profileKeys(browser, bridge) {
  const call = await pageLoad(browser, bridge);
  await call.page.locator('#terminal').click();
  const cdp = await call.context.newCDPSession(call.page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 50 });
  await cdp.send('Profiler.start');
  const rounds = 3;
  for (let round = 0; round < rounds; round++) {
    for (const key of KEYS) {
      await pause(READING_MS);
      await pageKey(call.page, key);
    }
  }
  const { profile } = await cdp.send('Profiler.stop');
  await call.context.close();
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of profile.nodes)
    for (const child of node.children ?? []) parents.set(child, node.id);
  const name = (node) => `${node.callFrame.functionName || '(anonymous)'} (${
    path.basename(node.callFrame.url) || 'native'})`;
  const inclusive = new Map();
  profile.samples.forEach((id, at) => {
    const micros = profile.timeDeltas[at + 1] ?? 0;
    const counted = new Set();
    for (let node = nodes.get(id); node; node = nodes.get(parents.get(node.id))) {
      const label = name(node);
      if (!counted.has(label)) inclusive.set(label, (inclusive.get(label) ?? 0) + micros);
      counted.add(label);
    }
  });
  const keys = rounds * KEYS.length;
  // The profile's own entries, and callbacks without a name (listeners, the benchmark's
  // probes) whose time is in the named functions they call.
  const skip = /^\((root|idle|program|anonymous)\) /;
  console.log(`-- the page's thread over ${keys} keys (a sampling profile, its own cost ` +
    'included), ms per key with what each calls:');
  [...inclusive].filter(([label]) => !skip.test(label)).sort((a, b) => b[1] - a[1])
    .slice(0, 16).forEach(([label, micros]) =>
      console.log(`   ${(micros / 1000 / keys).toFixed(3)} ${label}`));
}

function startStress() {
  const program = onPath(STRESS[0]);
  if (!program) return null;
  const stress = spawn(program, STRESS.slice(1), { stdio: 'ignore', detached: true });
  process.on('exit', () => {
    try {
      process.kill(-stress.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  });
  return stress;
}

async function main(build) {
  const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'lectern-web-bench-'));
  const bridge = new Bridge(build, source, top);
  let browser = null;
  let stress = null;
  try {
    await bridge.start();
    browser = await launchBrowser(build);
    const figures = {
      loads: [], opens: [], tcpLoads: [], webEnds: [], tcpEnds: [], bytes: 0, calls: 0,
    };
    const quiet = await calls(browser, bridge, figures);
    console.log(`renderer: ${figures.renderer}`);
    console.log(`page load to the main menu, median of ${ROUNDS}: ${median(figures.loads).toFixed(3)
    } s (${(median(figures.loads) - DETECTION_SECONDS).toFixed(3)} s past the ${
      DETECTION_SECONDS} s detection; the WebSocket open at ${median(figures.opens).toFixed(3)} s)`);
    line('web_page_to_main_menu_past_detection', median(figures.loads) - DETECTION_SECONDS, 's',
      'TCP connect to main menu past detection', median(figures.tcpLoads) - DETECTION_SECONDS);
    line('web_page_closed_to_door_exit', median(figures.webEnds), 's',
      'TCP caller gone to door exit', median(figures.tcpEnds));
    const page = path.join(build, 'web', 'page');
    const onDisk = fs.readdirSync(page).reduce((sum, f) =>
      sum + fs.statSync(path.join(page, f)).size, 0);
    line('web_page_assets_loaded', figures.bytes / 1024, 'KiB', 'goal', 1024);
    console.log(`the page's directory: ${(onDisk / 1024).toFixed(1)} KiB with the licences`);
    keyFigures('quiet', quiet);
    await profileKeys(browser, bridge);
    figures.calls += 1;
    await doorEnd(bridge, 1, figures.calls);
    stress = startStress();
    if (stress) {
      const loaded = await calls(browser, bridge, figures);
      keyFigures(`beside ${STRESS.join(' ')}`, loaded);
    } else {
      console.log(`(no ${STRESS[0]} here: the keys beside a loaded machine are not measured)`);
    }
  } finally {
    if (stress) process.kill(-stress.pid, 'SIGTERM');
    if (browser) await browser.close();
    bridge.stop();
    fs.rmSync(top, { recursive: true, force: true });
  }
}

await main(path.resolve(process.argv[2] || 'build'));
