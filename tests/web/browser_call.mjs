// The caller's web page in a real browser: Debian's Chromium, driven by Playwright,
// opens the built page served by websockify, which carries each page's WebSocket to a
// TCP port where a launcher (socat, as xinetd would) starts the door per connection
// with call_door.sh. The screen is read from xterm.js's own buffer.
//
//   node browser_call.mjs CASE --build DIR --source DIR --logs DIR
//
// CASE: reading (the greeting, the main menu, a list, a book, pages, a bookmark, the
// end of the call), two-nodes (two pages at once are two callers on two nodes), hang-up
// (a page closed in the middle of a book ends the door as a hang-up, bookmarks kept).
// `visit --url URL` is one short call on a page served by others (the install checks
// wire the package's own units): the main menu, then Q, and the page says Closed.
// Exits 0 passed, 1 failed, 77 skipped (no Chromium, websockify or socat here).
// LECTERN_CHROMIUM names the browser when it is not `chromium` on PATH.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const WAIT_MS = 60000; // generous: the machine may be loaded
const MENU_TEXT = 'Quit back to the BBS'; // the main menu's last line
const HERE = path.dirname(fileURLToPath(import.meta.url));

class Failure extends Error {}
class Skipped extends Error {}

function check(condition, message) {
  if (!condition) throw new Failure(message);
}

function option(args, name) {
  const at = args.indexOf(name);
  check(at >= 0 && at + 1 < args.length, `missing option ${name}`);
  return path.resolve(args[at + 1]);
}

function onPath(program) {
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

function freePort() {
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
async function waitFor(what, condition, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Failure(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'latin1');
  } catch {
    return '';
  }
}

// A launcher and websockify on free loopback ports, over a copy of the sample library.
class Bridge {
  constructor(build, source, top) {
    this.top = top;
    this.library = path.join(top, 'library');
    this.nodes = path.join(top, 'nodes');
    fs.cpSync(path.join(source, 'sample'), this.library, { recursive: true });
    execFileSync('chmod', ['-R', 'u+w', this.library]);
    fs.mkdirSync(this.nodes);
    this.build = build;
    this.children = [];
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

async function launchBrowser() {
  const executablePath = process.env.LECTERN_CHROMIUM || onPath('chromium');
  if (!executablePath) throw new Skipped('no chromium on PATH (scripts/install-deps brings it)');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath, headless: true, args });
}

// One caller's page: what it asked for, and its terminal read back.
class Caller {
  static async open(browser, bridge, name) {
    const caller = new Caller();
    caller.name = name;
    caller.context = await browser.newContext({ viewport: { width: 900, height: 600 } });
    caller.page = await caller.context.newPage();
    caller.requests = [];
    caller.page.on('request', (request) => caller.requests.push(request.url()));
    caller.errors = [];
    caller.page.on('pageerror', (error) => caller.errors.push(String(error)));
    await caller.page.goto(bridge.url);
    await caller.waitStatus('Connected');
    // Keys go to the terminal as a caller's would: it has the focus.
    await caller.page.locator('#terminal').click();
    return caller;
  }

  // The 25 rows on the screen, or with `all` the scrollback above them as well.
  async screen(all = false) {
    return this.page.evaluate((whole) => {
      const terminal = window.lectern.terminal;
      const buffer = terminal.buffer.active;
      const rows = [];
      for (let y = whole ? 0 : buffer.baseY; y < buffer.baseY + terminal.rows; y++)
        rows.push(buffer.getLine(y)?.translateToString(true) ?? '');
      return rows.join('\n');
    }, all);
  }

  async waitText(text, all = false) {
    try {
      await waitFor(`"${text}"`, async () => (await this.screen(all)).includes(text));
    } catch (error) {
      throw new Failure(`${this.name}: ${error.message}; the screen:\n${await this.screen(all)}`);
    }
  }

  async waitStatus(text) {
    await waitFor(`${this.name}'s status "${text}"`, async () =>
      (await this.page.locator('#status').textContent()) === text);
  }

  async press(...keys) {
    for (const key of keys) await this.page.keyboard.press(key);
  }

  async close() {
    await this.context.close();
  }
}

async function toMainMenu(caller) {
  await caller.waitText('Lectern V', true); // the greeting, scrolled up by the menu's clear
  await caller.waitText(MENU_TEXT);
  await caller.waitText('The Lectern Library');
}

// The main menu to the first page of the list of all books.
async function toBookList(caller) {
  await caller.press('L');
  await caller.waitText('Which list?');
  await caller.press('L');
  await caller.waitText('Type the book number');
}

// From the book list, the second book (the cursor moved with the arrow key) paged once
// forward and a line on, with a bookmark set.
async function readAndMark(caller) {
  await caller.press('ArrowDown', 'Enter');
  await caller.waitText('or arrow keys.');
  await caller.press('n');
  await caller.waitText('or arrow keys.');
  await caller.press('ArrowDown');
  await caller.press('m');
  await caller.waitText('Bookmark added at line');
  await caller.press('Space');
  await caller.waitText('or arrow keys.');
}

function doorStatus(bridge, node, count) {
  return waitFor(`the door on node ${node} to end`, () =>
    bridge.calls(node).length >= count ? bridge.calls(node) : null);
}

async function reading(bridge, browser, logs) {
  const caller = await Caller.open(browser, bridge, 'the caller');
  await toMainMenu(caller);
  const greeting = await caller.screen(true);
  check(/\[?ANSI\] /.test(greeting), `the greeting found no ANSI terminal:\n${greeting}`);
  // The box-drawing characters arrive as themselves, translated from CP437 by the line.
  check(greeting.includes('\u2554\u2550'), `no double box corner on the menu:\n${greeting}`);
  await toBookList(caller);
  await caller.page.screenshot({ path: path.join(logs, 'web-book-list.png') });
  await readAndMark(caller);
  await caller.page.screenshot({ path: path.join(logs, 'web-book-page.png') });
  await caller.press('q');
  await caller.waitText('Mark this book here (Y/N)?');
  await caller.press('n');
  await caller.waitText(MENU_TEXT);
  await caller.press('q');
  await caller.waitStatus('Closed');
  const calls = await doorStatus(bridge, 1, 1);
  check(calls[0] === 'exit 0', `the door ended with ${calls[0]}`);
  check(/node 1 Web Caller 1: call end, quit/.test(bridge.log()),
    `the call log has no quit:\n${bridge.log()}`);
  check(/bookmark set, /.test(bridge.log()), `no bookmark in the call log:\n${bridge.log()}`);
  check(bridge.marks().includes('.TXT'), 'no bookmark file kept');
  // The page needs nothing but what websockify serves beside it.
  const elsewhere = caller.requests.filter((url) => !url.startsWith(bridge.url) &&
    !url.startsWith(bridge.url.replace('http:', 'ws:')));
  check(elsewhere.length === 0, `the page asked elsewhere: ${elsewhere.join(', ')}`);
  check(caller.errors.length === 0, `errors on the page: ${caller.errors.join('; ')}`);
  const renderer = await caller.page.evaluate(() => window.lectern.renderer);
  console.log(`renderer: ${renderer}; screenshots in ${logs}`);
  await caller.close();
}

async function twoNodes(bridge, browser) {
  const first = await Caller.open(browser, bridge, 'the first caller');
  await toMainMenu(first);
  const second = await Caller.open(browser, bridge, 'the second caller');
  await toMainMenu(second);
  // Each reads on while the other does: the two pages are two calls.
  await toBookList(first);
  await toBookList(second);
  await readAndMark(second);
  await readAndMark(first);
  for (const caller of [first, second]) {
    await caller.press('q');
    await caller.waitText('Mark this book here (Y/N)?');
    await caller.press('n');
    await caller.waitText(MENU_TEXT);
    await caller.press('q');
    await caller.waitStatus('Closed');
  }
  for (const node of [1, 2]) {
    const calls = await doorStatus(bridge, node, 1);
    check(calls[0] === 'exit 0', `the door on node ${node} ended with ${calls[0]}`);
    check(new RegExp(`node ${node} Web Caller ${node}: call end, quit`).test(bridge.log()),
      `node ${node}'s call end is not in the log:\n${bridge.log()}`);
  }
  await first.close();
  await second.close();
}

async function hangUp(bridge, browser) {
  const caller = await Caller.open(browser, bridge, 'the caller');
  await toMainMenu(caller);
  await toBookList(caller);
  await readAndMark(caller);
  // The caller shuts the page in the middle of the book.
  const closed = Date.now();
  await caller.close();
  const calls = await doorStatus(bridge, 1, 1);
  const seconds = (Date.now() - closed) / 1000;
  check(calls[0] === 'exit 0', `the door ended with ${calls[0]} after the page closed`);
  check(/node 1 Web Caller 1: call end, hang-up/.test(bridge.log()),
    `the call log has no hang-up:\n${bridge.log()}`);
  check(bridge.marks().includes('.TXT'), 'the bookmark set before the hang-up was lost');
  console.log(`the door ended ${seconds.toFixed(2)} s after the page closed`);
}

async function visit(url, browser) {
  const caller = await Caller.open(browser, { url }, 'the caller');
  await toMainMenu(caller);
  await caller.press('q');
  await caller.waitStatus('Closed');
  check(caller.errors.length === 0, `errors on the page: ${caller.errors.join('; ')}`);
  await caller.close();
}

let chromium;

async function main(argv) {
  const cases = { reading, 'two-nodes': twoNodes, 'hang-up': hangUp };
  const name = argv[0];
  if (!cases[name] && name !== 'visit') {
    console.log(`usage: browser_call.mjs CASE --build DIR --source DIR --logs DIR; cases: ${
      Object.keys(cases).join(' ')}`);
    return 2;
  }
  let bridge = null;
  let browser = null;
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'lectern-web-'));
  try {
    const build = option(argv, '--build');
    const require = createRequire(path.join(build, 'web', 'package.json'));
    ({ chromium } = require('playwright-core'));
    if (name === 'visit') {
      const url = argv[argv.indexOf('--url') + 1];
      browser = await launchBrowser();
      await visit(url, browser);
      console.log('passed');
      return 0;
    }
    const source = option(argv, '--source');
    const logs = option(argv, '--logs');
    fs.mkdirSync(logs, { recursive: true });
    for (const program of ['socat', 'websockify'])
      if (!onPath(program)) throw new Skipped(`no ${program} (scripts/install-deps brings it)`);
    check(fs.existsSync(path.join(build, 'web', 'page', 'index.html')),
      'the web page is not built');
    bridge = new Bridge(build, source, top);
    await bridge.start();
    browser = await launchBrowser();
    await cases[name](bridge, browser, logs);
    console.log('passed');
    return 0;
  } catch (error) {
    if (error instanceof Skipped) {
      console.log(`skipped: ${error.message}`);
      return SKIP;
    }
    console.log(`FAILED: ${error instanceof Failure ? error.message : error.stack}`);
    if (bridge) console.log(bridge.logs());
    return 1;
  } finally {
    if (browser) await browser.close();
    if (bridge) bridge.stop();
    if (process.env.WEB_KEEP) console.log(`kept ${top}`);
    else fs.rmSync(top, { recursive: true, force: true });
  }
}

process.exitCode = await main(process.argv.slice(2));
