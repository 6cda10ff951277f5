// The caller's web page in a real browser: Debian's Chromium, driven by Playwright,
// opens the built page served by websockify, which carries each page's WebSocket to a
// TCP port where a launcher (socat, as xinetd would) starts the door per connection
// with call_door.sh. The screen is read from xterm.js's own buffer.
//
//   node browser_call.mjs CASE --build DIR --source DIR --logs DIR
//
// CASE: reading (the greeting, the main menu, a list, a book, pages, a bookmark, the
// end of the call), two-nodes (two pages at once are two callers on two nodes), hang-up
// (a page closed in the middle of a book ends the door as a hang-up, bookmarks kept),
// keys (what the PC's keys send to the door), renderers (the page drawn by WebGL and by
// the DOM, each as asked for in its address).
// `visit --url URL` is one short call on a page served by others (the install checks
// wire the package's own units): the main menu, then Q, and the page says Closed.
// Exits 0 passed, 1 failed, 77 skipped (no Chromium, websockify or socat here).
// LECTERN_CHROMIUM names the browser when it is not `chromium` on PATH.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  Bridge, Caller, Failure, MENU_TEXT, SKIP, Skipped, check, launchBrowser, onPath, option, waitFor,
} from './support.mjs';

async function toMainMenu(caller) {
  await caller.waitText('Lectern V', true); // the greeting, on the screen for a second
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
  // The arrow key moved the browser's cursor to the second book of the list.
  check(/open MODEMS\.TXT/.test(bridge.log()), `not the second book:\n${bridge.log()}`);
  check(/bookmark set, MODEMS\.TXT/.test(bridge.log()),
    `no bookmark in the call log:\n${bridge.log()}`);
  check(bridge.marks().includes('.TXT'), 'no bookmark file kept');
  // The page needs nothing but what websockify serves beside it.
  const elsewhere = caller.requests.filter((url) => !url.startsWith(bridge.url) &&
    !url.startsWith(bridge.url.replace('http:', 'ws:')));
  check(elsewhere.length === 0, `the page asked elsewhere: ${elsewhere.join(', ')}`);
  check(caller.errors.length === 0, `errors on the page: ${caller.errors.join('; ')}`);
  // Reconnect is a new call on the same page, with a fresh screen.
  check(await caller.page.locator('#reconnect').isEnabled(), 'no Reconnect after the call');
  await caller.page.locator('#reconnect').click();
  await caller.waitStatus('Connected');
  check(await caller.page.locator('#reconnect').isDisabled(), 'Reconnect during a call');
  await caller.waitText(MENU_TEXT);
  await caller.press('q');
  await caller.waitStatus('Closed');
  const again = await doorStatus(bridge, 1, 2);
  check(again[1] === 'exit 0', `the second call ended with ${again[1]}`);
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

// The keys of a PC keyboard as an ANSI terminal sends them (xterm.js's own sequences in
// its normal cursor mode), and Backspace as the PC's 0x08.
const PC_KEYS = [
  ['ArrowUp', '\x1b[A'], ['ArrowDown', '\x1b[B'], ['ArrowRight', '\x1b[C'],
  ['ArrowLeft', '\x1b[D'], ['Home', '\x1b[H'], ['End', '\x1b[F'], ['PageUp', '\x1b[5~'],
  ['PageDown', '\x1b[6~'], ['Escape', '\x1b'], ['Backspace', '\b'], ['Enter', '\r'],
  ['Delete', '\x1b[3~'], ['F1', '\x1bOP'], ['a', 'a'], ['Shift+A', 'A'],
];

async function keys(bridge, browser) {
  const caller = await Caller.open(browser, bridge, 'the caller');
  await toMainMenu(caller);
  await caller.takeSent(); // the answer to the cursor query
  for (const [key, bytes] of PC_KEYS) {
    await caller.press(key);
    const sent = await waitFor(`what ${key} sends`, async () => {
      const taken = await caller.takeSent();
      return taken.length ? taken : null;
    });
    const text = String.fromCharCode(...sent);
    check(text === bytes, `${key} sent ${JSON.stringify(text)}, not ${JSON.stringify(bytes)}`);
  }
  // None of them is a menu choice: the door is still at its main menu.
  await caller.waitText(MENU_TEXT);
  await caller.close();
  await doorStatus(bridge, 1, 1);
}

// Each of xterm.js's renderers as the page can be asked for: the page chooses the DOM
// renderer by itself where WebGL2 is software, so WebGL is asked for here. Either way a
// key goes to the door once and is not typed into xterm.js's textarea as well, and an
// idle page runs no endless animation (it would paint every frame while the caller reads).
async function renderers(bridge, browser, logs) {
  let calls = 0;
  for (const asked of ['webgl', 'dom']) {
    const caller = await Caller.open(browser, bridge, `the caller (${asked})`, `?renderer=${asked}`);
    await toMainMenu(caller);
    const { renderer, device } = await caller.page.evaluate(() => window.lectern);
    const expected = device === null ? 'dom' : asked;
    check(renderer === expected, `asked for ${asked} (WebGL2: ${device}), drawn by ${renderer}`);
    check((await caller.screen()).includes('\u2554\u2550'), `no double box corner (${renderer})`);
    await caller.takeSent(); // the answer to the cursor query
    for (const [key, answer] of [['L', 'Which list?'], ['q', MENU_TEXT]]) {
      await caller.press(key);
      await caller.waitText(answer);
      const sent = String.fromCharCode(...await caller.takeSent());
      check(sent === key, `${renderer}: ${key} sent ${JSON.stringify(sent)}`);
      const typed = await caller.page.evaluate(() =>
        document.querySelector('#terminal textarea').value);
      check(typed === '', `${renderer}: ${key} was typed into the textarea too: ${typed}`);
    }
    await caller.page.screenshot({ path: path.join(logs, `web-main-menu-${renderer}.png`) });
    const endless = await caller.page.evaluate(() => document.getAnimations()
      .filter((animation) => animation.effect?.getTiming().iterations === Infinity)
      .map((animation) => `${animation.animationName} on ${animation.effect.target?.className}`));
    check(endless.length === 0, `${renderer}: endless animations: ${endless.join(', ')}`);
    check(caller.errors.length === 0, `errors on the page: ${caller.errors.join('; ')}`);
    await caller.press('q');
    await caller.waitStatus('Closed');
    calls += 1;
    await doorStatus(bridge, 1, calls);
    console.log(`${asked}: drawn by ${renderer} (WebGL2: ${device})`);
    await caller.close();
  }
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

async function main(argv) {
  const cases = { reading, 'two-nodes': twoNodes, 'hang-up': hangUp, keys, renderers };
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
    if (name === 'visit') {
      const url = argv[argv.indexOf('--url') + 1];
      browser = await launchBrowser(build);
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
    browser = await launchBrowser(build);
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
