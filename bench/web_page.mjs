// The caller's web page as a caller feels it, beside the same door reached over a plain
// TCP connection (what a telnet client without negotiation is) on the same door port
// in the same run: loading the page to the main menu, a key's answer on the screen (and
// the same key through websockify without the browser, which parts websockify's share
// from the browser's), the door's end after the caller goes away, and the bytes the page
// loads.
//
//   node bench/web_page.mjs BUILD_DIR        (bench/web_page.sh runs it)
//
// Goals: the page to the main menu within 0.5 s plus the greeting's terminal detection
// (the door waits a whole second for the terminal's answers); a key's answer within 2x
// of the same key over TCP; the page's own assets under 1 MB.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Bridge, MENU_TEXT, launchBrowser, waitFor } from '../tests/web/support.mjs';

const DETECTION_SECONDS = 1.0; // the greeting's detection: the door waits a whole second
const ROUNDS = 5; // calls for the load figures
const KEYS = 20; // keys for the answer figures (L and Q in turn)
const ANSWERS = { L: 'Which list?', Q: MENU_TEXT };

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Measured inside the page: when the WebSocket opened, and when a text is first on the
// screen (the frame after xterm.js parsed it).
const PAGE_PROBES = `
  window.bench = { opened: null, firstMessage: 0, sent: 0 };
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
        if (window.bench.firstMessage === null) window.bench.firstMessage = performance.now();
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
  window.bench.shown = (text) => new Promise((resolve) => {
    const look = () => {
      if (!window.bench.has(text)) return false;
      requestAnimationFrame(() => resolve(performance.now()));
      return true;
    };
    if (look()) return;
    const watch = window.lectern.terminal.onWriteParsed(() => {
      if (look()) watch.dispose();
    });
  });
`;

async function pageLoad(browser, bridge) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  await page.addInitScript(PAGE_PROBES);
  const bodies = [];
  page.on('response', (response) => bodies.push(response.body().then((body) => body.length)));
  await page.goto(bridge.url);
  const menu = await page.evaluate((text) => window.bench.shown(text), MENU_TEXT);
  const opened = await page.evaluate(() => window.bench.opened);
  const bytes = (await Promise.all(bodies)).reduce((sum, length) => sum + length, 0);
  return { context, page, menu: menu / 1000, opened: opened / 1000, bytes };
}

// In the page, from the keydown of the next key: the key handed to the WebSocket, the
// first bytes of the answer off it, and the frame after the answer is on the screen.
async function pageKey(page, key) {
  await page.evaluate((text) => {
    window.bench.answer = new Promise((resolve) => {
      window.addEventListener('keydown', () => {
        const pressed = performance.now();
        window.bench.firstMessage = null;
        window.bench.sent = null;
        window.bench.shown(text).then((shown) => resolve([window.bench.sent - pressed,
          window.bench.firstMessage - pressed, shown - pressed]));
      }, { once: true, capture: true });
    });
  }, ANSWERS[key]);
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
    return (await this.until(ANSWERS[key]) - sent) / 1000;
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
    return (await this.until(ANSWERS[key]) - sent) / 1000;
  }
}

function line(name, value, unit, baseName, baseValue) {
  const ratio = baseValue > 0 ? value / baseValue : 0;
  console.log(`BENCH ${name}: ${value.toFixed(3)} ${unit} | baseline ${baseName}: ${
    baseValue.toFixed(3)} ${unit} | ratio ${ratio.toFixed(2)}x`);
}

async function doorEnd(bridge, node, count) {
  const started = performance.now();
  await waitFor(`the door on node ${node} to end`, () => bridge.calls(node).length >= count);
  return (performance.now() - started) / 1000;
}

async function main(build) {
  const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'lectern-web-bench-'));
  const bridge = new Bridge(build, source, top);
  let browser = null;
  try {
    await bridge.start();
    browser = await launchBrowser(build);
    const web = [];
    const opens = [];
    const tcp = [];
    const webKeys = [];
    const webArrivals = [];
    const webSends = [];
    const tcpKeys = [];
    const bridgeKeys = [];
    const webEnds = [];
    const tcpEnds = [];
    let bytes = 0;
    let calls = 0;
    for (let round = 0; round < ROUNDS; round++) {
      // The page: from navigation to the main menu on its screen, then keys.
      const call = await pageLoad(browser, bridge);
      web.push(call.menu);
      opens.push(call.opened);
      bytes = call.bytes;
      for (let k = 0; k < KEYS / ROUNDS; k++) {
        const [sent, arrived, shown] = await pageKey(call.page, k % 2 === 0 ? 'L' : 'Q');
        webSends.push(sent);
        webArrivals.push(arrived);
        webKeys.push(shown);
      }
      await call.context.close();
      calls += 1;
      webEnds.push(await doorEnd(bridge, 1, calls));
      // The same door over TCP: connect to the main menu, the same keys, then hang up.
      const caller = new TcpCaller(bridge.doorPort);
      tcp.push(await caller.connect());
      for (let k = 0; k < KEYS / ROUNDS; k++)
        tcpKeys.push(await caller.key(k % 2 === 0 ? 'L' : 'Q'));
      caller.socket.destroy();
      calls += 1;
      tcpEnds.push(await doorEnd(bridge, 1, calls));
      if (typeof WebSocket === 'function') {
        const bridged = new BridgeCaller(bridge.url);
        await bridged.connect();
        for (let k = 0; k < KEYS / ROUNDS; k++)
          bridgeKeys.push(await bridged.key(k % 2 === 0 ? 'L' : 'Q'));
        bridged.socket.close();
        calls += 1;
        await doorEnd(bridge, 1, calls);
      }
    }
    console.log(`page load to the main menu, median of ${ROUNDS}: ${median(web).toFixed(3)} s ` +
      `(${(median(web) - DETECTION_SECONDS).toFixed(3)} s past the ${DETECTION_SECONDS} s detection; ` +
      `the WebSocket open at ${median(opens).toFixed(3)} s)`);
    line('web_page_to_main_menu_past_detection', median(web) - DETECTION_SECONDS, 's',
      'TCP connect to main menu past detection', median(tcp) - DETECTION_SECONDS);
    console.log(`a key in the page, median: keydown to the WebSocket's send ${
      median(webSends).toFixed(3)} ms, then to the answer's first message ${
      (median(webArrivals) - median(webSends)).toFixed(3)} ms`);
    line('web_key_answer_off_the_websocket', median(webArrivals), 'ms',
      'same key over TCP to the same door', median(tcpKeys) * 1000);
    if (bridgeKeys.length > 0) {
      line('bridge_key_answer_without_the_browser', median(bridgeKeys) * 1000, 'ms',
        'same key over TCP to the same door', median(tcpKeys) * 1000);
      console.log(`a key's answer, median: websockify adds ${
        (median(bridgeKeys) * 1000 - median(tcpKeys) * 1000).toFixed(3)} ms, the browser ${
        (median(webArrivals) - median(bridgeKeys) * 1000).toFixed(3)} ms`);
    } else {
      console.log('(no WebSocket in this Node: the key through websockify alone is not measured)');
    }
    line('web_key_answer_drawn', median(webKeys), 'ms', 'same key over TCP to the same door',
      median(tcpKeys) * 1000);
    line('web_page_closed_to_door_exit', median(webEnds), 's', 'TCP caller gone to door exit',
      median(tcpEnds));
    const page = path.join(build, 'web', 'page');
    const onDisk = fs.readdirSync(page).reduce((sum, f) =>
      sum + fs.statSync(path.join(page, f)).size, 0);
    line('web_page_assets_loaded', bytes / 1024, 'KiB', 'goal', 1024);
    console.log(`the page's directory: ${(onDisk / 1024).toFixed(1)} KiB with the licences`);
  } finally {
    if (browser) await browser.close();
    bridge.stop();
    fs.rmSync(top, { recursive: true, force: true });
  }
}

await main(path.resolve(process.argv[2] || 'build'));
