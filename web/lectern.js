// The caller's terminal: xterm.js at 80 x 25 in the PC's colours, joined to the door by
// a WebSocket that websockify, which also serves this page, carries to the door's TCP
// port. The door's line speaks UTF-8 to this page (its `utf8` option); xterm.js answers
// the greeting's cursor query itself.
import { Terminal } from './xterm.mjs';
import { WebglAddon } from './addon-webgl.mjs';

// The CGA's sixteen colours, in the order ANSI numbers them (brown is the PC's yellow).
const pcColours = {
  background: '#000000',
  foreground: '#aaaaaa',
  cursor: '#aaaaaa',
  cursorAccent: '#000000',
  black: '#000000',
  red: '#aa0000',
  green: '#00aa00',
  yellow: '#aa5500',
  blue: '#0000aa',
  magenta: '#aa00aa',
  cyan: '#00aaaa',
  white: '#aaaaaa',
  brightBlack: '#555555',
  brightRed: '#ff5555',
  brightGreen: '#55ff55',
  brightYellow: '#ffff55',
  brightBlue: '#5555ff',
  brightMagenta: '#ff55ff',
  brightCyan: '#55ffff',
  brightWhite: '#ffffff',
};

const terminal = new Terminal({
  cols: 80,
  rows: 25,
  theme: pcColours,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Consolas, Menlo, monospace',
  fontSize: 16,
  // A PC has no bold face: "bold" is the bright half of the palette.
  fontWeight: 'normal',
  fontWeightBold: 'normal',
  drawBoldTextInBrightColors: true,
  // Box-drawing and block characters drawn by xterm.js to fill their cells, whatever
  // the font has (the WebGL renderer; the DOM renderer falls back to the font).
  customGlyphs: true,
  cursorStyle: 'underline',
  cursorBlink: true,
  scrollback: 500,
  // A cleared screen goes into the scrollback, as PuTTY keeps it: the caller can look
  // back at the screens before.
  scrollOnEraseInDisplay: true,
  // A key xterm.js has sent is not typed into its hidden textarea as well: that edit, and
  // the frame it asks for, would hold up the page's thread while the door's answer waits.
  cancelEvents: true,
});

const status = document.getElementById('status');
const reconnect = document.getElementById('reconnect');
const encoder = new TextEncoder();
let socket = null;

// The GPU behind WebGL2, as the browser names it; null without WebGL2.
function webglDevice() {
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return null;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return name;
}

// WebGL draws the screen on the GPU, box characters to fill their cells. Emulated in
// software, it costs the page's thread several milliseconds a frame to read each frame
// back: the DOM renderer draws sooner there. `?renderer=webgl` or `dom` chooses.
function chooseRenderer(device) {
  const asked = new URLSearchParams(window.location.search).get('renderer');
  if (asked === 'dom' || device === null) return 'dom';
  if (asked === 'webgl') return 'webgl';
  return /swiftshader|llvmpipe|softpipe|software/i.test(device) ? 'dom' : 'webgl';
}

terminal.open(document.getElementById('terminal'));
const device = webglDevice();
let renderer = 'dom';
if (chooseRenderer(device) === 'webgl') {
  try {
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    terminal.loadAddon(webgl);
    renderer = 'webgl';
  } catch {
    // WebGL2 would not draw the terminal: the DOM renderer stays.
  }
}
// The DOM renderer blinks its cursor with a CSS animation, which has the page's thread
// paint every frame for as long as the page is open, keys' answers waiting behind.
if (renderer === 'dom') terminal.options.cursorBlink = false;

function show(text, state) {
  status.textContent = text;
  status.className = state;
  reconnect.disabled = state !== 'closed';
}

function send(bytes) {
  if (socket !== null && socket.readyState === WebSocket.OPEN)
    socket.send(bytes);
}

// Keys as a PC's ANSI terminal sends them: xterm.js gives the cursor keys, Home, End,
// PgUp and PgDn as ANSI sequences and Esc as itself; Backspace is the PC's 0x08, which
// the door's line input erases with (DEL would be taken as a character).
terminal.onData((data) => send(encoder.encode(data.replace(/\x7f/g, '\b'))));
terminal.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0))));

function connect() {
  // Beside the page, wherever it is served from: websockify, or a proxy in front of it.
  const url = new URL('websockify', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  show('Connecting...', 'connecting');
  const line = new WebSocket(url);
  line.binaryType = 'arraybuffer';
  line.onopen = () => {
    show('Connected', 'connected');
    terminal.focus();
  };
  line.onmessage = (event) => terminal.write(new Uint8Array(event.data));
  line.onclose = () => {
    if (socket === line) {
      socket = null;
      show('Closed', 'closed');
    }
  };
  socket = line;
}

reconnect.addEventListener('click', () => {
  terminal.reset();
  connect();
});

// What the browser test reads: the terminal, which renderer draws it and the GPU.
window.lectern = { terminal, renderer, device };
connect();
