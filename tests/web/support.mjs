// What the browser tests and the web benchmark share: the bridge of existing parts
// (a per-connection launcher running call_door.sh, and websockify serving the built
// page) over a copy of the sample library, Debian's Chromium started for Playwright,
// and a caller's page whose screen is read from xterm.js's own buffer.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SKIP = 77;
export const WAIT_MS = 60000; // generous: the machine may be loaded
export const MENU_TEXT = 'Quit back to the BBS'; // the main menu's last line
const HERE = path.dirname(fileURLToPath(import.meta.url));

export class Failure extends Error {}
export class Skipped extends Error {}

export function check(condition, message) {
  if (!condition) throw new Failure(message);
}

export function option(args, name) {
  const at = args.indexOf(name);
  check(at >= 0 && at + 1 < args.length, `missing option ${name}`);
  return path.resolve(args[at + 1]);
}

export function onPath(program) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', program);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return null;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `condition` (an async function giving a value or null) until it gives a value.
export async function waitFor(what, condition, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Failure(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export function readText(file) {
  try {
    return fs.readFileSync(file, 'latin1');
  } catch {
    return '';
  }
}

// A launcher and websockify on free loopback ports, over a copy of the sample library.
export class Bridge {
  constructor(build, source, top) {
    this.top = top;
    this.library = path.join(top, 'library');
    this.nodes = path.join(top, 'nodes');
    fs.cpSync(path.join(source, 'sample'), this.library, { recursive: true });
    execFileSync('chmod', ['-R', 'u+w', this.library]);
    fs.mkdirSync(this.nodes);
    this.build = build;
    this.children = [];
    // The launcher and websockify end with this process, however it ends: a test that
    // ctest times out or a benchmark stopped with Ctrl-C leaves nothing listening.
    process.on('exit', () => {
      this.stop();
      if (!process.env.WEB_KEEP) fs.rmSync(top, { recursive: true, force: true });
    });
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGPIPE'])
      process.on(signal, () => process.exit(1));
  }

  spawnLogged(name, argv, env) {
    const log = path.join(this.top, `${name}.log`);
    const out = fs.openSync(log, 'a');
    // A process group of its own: the launcher's children (the doors) end with it.
    const child = spawn(argv[0], argv.slice(1), {
      env,
      stdio: ['ignore', out, out],
      detached: true,
    });
    fs.closeSync(out);
    child.exitCode_ = null;
    child.on('exit', (code) => {
      child.exitCode_ = code;
    });
    this.children.push(child);
    return log;
  }

  async start() {
    this.doorPort = await freePort();
    // The door's settings are the launcher's own, not those of whoever runs the test.
    const env = Object.fromEntries(Object.entries(process.env)
      .filter(([name]) => !name.startsWith('LECTERN_')));
    Object.assign(env, {
      WEB_LIBRARY: this.library,
      WEB_NODES: this.nodes,
      LECTERN: path.join(this.build, 'lectern'),
    });
    const launcherLog = this.spawnLogged('launcher', [
      'socat', '-d', '-d',
      `TCP-LISTEN:${this.doorPort},bind=127.0.0.1,reuseaddr,fork`,
      `EXEC:${path.join(HERE, 'call_door.sh')},nofork`,
    ], env);
    // A probe connection would be a call: wait for socat to say it listens.
    await waitFor('the launcher to listen', () => readText(launcherLog).includes('listening on'));
    this.webPort = await freePort();
    this.spawnLogged('websockify', [
      'websockify', '--web', path.join(this.build, 'web', 'page'),
      `127.0.0.1:${this.webPort}`, `127.0.0.1:${this.doorPort}`,
    ], process.env);
    this.url = `http://127.0.0.1:${this.webPort}/`;
    await waitFor('websockify to serve the page', async () => {
      try {
        return (await fetch(this.url)).ok;
      } catch {
        return false;
      }
    });
  }

  // The node's finished calls: the exit codes call_door.sh noted.
  calls(node) {
    return readText(path.join(this.nodes, `node${node}`, 'CALLS')).split('\n').filter(Boolean);
  }

  log() {
    return readText(path.join(this.library, 'LECTERN.LOG'));
  }

  marks() {
    const dir = path.join(this.library, 'MARKS');
    return fs.readdirSync(dir).filter((f) => f !== 'README.TXT')
      .map((f) => readText(path.join(dir, f))).join('\n');
  }

  stop() {
    if (this.stopped) return;
    this.stopped = true;
    for (const child of this.children) {
      if (child.exitCode_ === null) {
        try {
          process.kill(-child.pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
    }
  }

  logs() {
    return ['launcher', 'websockify'].map((name) =>
      `--- ${name}\n${readText(path.join(this.top, `${name}.log`)).slice(-3000)}`).join('\n');
  }
}

export async function launchBrowser(build) {
  const executablePath = process.env.LECTERN_CHROMIUM || onPath('chromium');
  if (!executablePath) throw new Skipped('no chromium on PATH (scripts/install-deps brings it)');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return playwright(build).chromium.launch({ executablePath, headless: true, args });
}

// One caller's page: what it asked for, and its terminal read back.
export class Caller {
  static async open(browser, bridge, name, query = '') {
    const caller = new Caller();
    caller.name = name;
    caller.context = await browser.newContext({ viewport: { width: 900, height: 600 } });
    caller.page = await caller.context.newPage();
    caller.requests = [];
    caller.page.on('request', (request) => caller.requests.push(request.url()));
    caller.errors = [];
    caller.page.on('pageerror', (error) => caller.errors.push(String(error)));
    // Every message the page sends the door, as bytes, for the key tests; and every line
    // that has been on the terminal's screen or in its scrollback, looked at each time
    // xterm.js has parsed what came (the greeting stands only for the second of the
    // terminal detection; then the door erases it).
    await caller.page.addInitScript(() => {
      window.sentToDoor = [];
      window.linesSeen = new Set();
      const NativeSocket = window.WebSocket;
      const send = NativeSocket.prototype.send;
      NativeSocket.prototype.send = function sendRecorded(data) {
        window.sentToDoor.push(Array.from(new Uint8Array(data)));
        return send.call(this, data);
      };
      const watch = () => {
        const terminal = window.lectern.terminal;
        if (window.watched === terminal) return;
        window.watched = terminal;
        const look = (from) => {
          const buffer = terminal.buffer.active;
          for (let y = from(buffer); y < buffer.length; y++) {
            const line = buffer.getLine(y)?.translateToString(true);
            if (line) window.linesSeen.add(line);
          }
        };
        // Before each erase (ED, EL), however much came in one write: the screen as it
        // stood. After each write, the scrollback too: a cleared screen goes there.
        for (const final of ['J', 'K']) {
          terminal.parser.registerCsiHandler({ final }, () => {
            look((buffer) => buffer.baseY);
            return false;
          });
        }
        terminal.onWriteParsed(() => look(() => 0));
      };
      // Before the page's own handler writes the first bytes to the terminal.
      window.WebSocket = class extends NativeSocket {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', watch, { once: true });
        }
      };
    });
    await caller.page.goto(bridge.url + query);
    await caller.waitStatus('Connected');
    // Keys go to the terminal as a caller's would: it has the focus.
    await caller.page.locator('#terminal').click();
    return caller;
  }

  // The 25 rows on the screen, or with `ever` every line that has been on it.
  async screen(ever = false) {
    return this.page.evaluate((seen) => {
      if (seen) return [...window.linesSeen].join('\n');
      const terminal = window.lectern.terminal;
      const buffer = terminal.buffer.active;
      const rows = [];
      for (let y = buffer.baseY; y < buffer.baseY + terminal.rows; y++)
        rows.push(buffer.getLine(y)?.translateToString(true) ?? '');
      return rows.join('\n');
    }, ever);
  }

  async waitText(text, ever = false) {
    try {
      await waitFor(`"${text}"`, async () => (await this.screen(ever)).includes(text));
    } catch (error) {
      throw new Failure(`${this.name}: ${error.message}; the screen:\n${await this.screen(ever)}`);
    }
  }

  async waitStatus(text) {
    await waitFor(`${this.name}'s status "${text}"`, async () =>
      (await this.page.locator('#status').textContent()) === text);
  }

  // The bytes the page has sent since the last call.
  async takeSent() {
    return this.page.evaluate(() => window.sentToDoor.splice(0).flat());
  }

  async press(...keys) {
    for (const key of keys) await this.page.keyboard.press(key);
  }

  async close() {
    await this.context.close();
  }
}

// Playwright from the build tree's node_modules, where `npm ci` put it.
export function playwright(build) {
  return createRequire(path.join(build, 'web', 'package.json'))('playwright-core');
}
