// The page around kelmbrix's WebAssembly module: choosing the archive and the
// folder, the archive's listing, the text screen and its keys, and the files
// of the page's own folder. Every run gets a fresh instance of the module,
// so that nothing is carried over from one run to the next.
'use strict';

const Rows = 25;
const Columns = 80;
const PageFolderName = 'kelmbrix';
// The name the run is given when the archive's own is no DOS name.
const FallbackArchiveName = 'ZARVO.-0';

const $ = (id) => document.getElementById(id);

const page = {
  compiled: null,   // the module, compiled once
  readyMs: null,    // from the page's start until the module was compiled
  archive: null,    // {name, runName, bytes}
  running: null,    // the instance of the run under way
  lastStatus: null, // the exit status of the last run, null while none ended
};
window.kelmbrixPage = page;
// Whether the run waits for a key now, for those who drive the page.
page.waitingForKey = () => Boolean(page.running && page.running.keyArrived);

page.ready = (async () => {
  const response = await fetch('kelmbrix.wasm');
  try {
    page.compiled = await WebAssembly.compileStreaming(response.clone());
  } catch (error) {
    page.compiled = await WebAssembly.compile(await response.arrayBuffer());  // served without its type
  }
  page.readyMs = performance.now();
})();

// A run ends by unwinding the module with this, also out of a key or file wait.
const isExit = (error) => error && error.name === 'ExitStatus';
window.addEventListener('error', (event) => { if (isExit(event.error)) event.preventDefault(); });
window.addEventListener('unhandledrejection', (event) => { if (isExit(event.reason)) event.preventDefault(); });

function instantiate(settings) {
  return createKelmbrix(Object.assign({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(page.compiled, imports).then((instance) => receive(instance));
      return {};
    },
  }, settings));
}

// --- The archive -----------------------------------------------------------

// A DOS name as it stands, which the run finds the archive by.
function isDosName(name) {
  return /^[A-Za-z0-9!#$%&'()@^_`{}~-]{1,8}(\.[A-Za-z0-9!#$%&'()@^_`{}~-]{0,3})?$/.test(name);
}

async function takeArchive(file) {
  if (page.running) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  const runName = isDosName(file.name) ? file.name : FallbackArchiveName;
  page.archive = {name: file.name, runName, bytes};
  $('archive-status').textContent = `${file.name}: ${bytes.length} bytes` +
      (runName !== file.name ? `, given to kelmbrix as ${runName}, since ${file.name} is no DOS name` : '') + '.';
  await page.ready;
  const module = await instantiate({});
  giveArchive(module);
  $('listing').textContent = module.UTF8ToString(module._webListArchive());
  $('listing-section').hidden = false;
  $('target-section').hidden = false;
  const picker = typeof window.showDirectoryPicker === 'function';
  $('pick-folder').hidden = !picker;
  $('target-note').textContent = picker
    ? 'A folder you choose gets the files, and only that folder; or the page keeps them in a folder of its own, to download.'
    : 'This browser cannot write into a folder you choose: the page keeps the files in a folder of its own, to download.';
}

function giveArchive(module) {
  const at = module._malloc(Math.max(page.archive.bytes.length, 1));
  module.HEAPU8.set(page.archive.bytes, at);
  module.ccall('webSetArchive', null, ['string', 'number', 'number'], [page.archive.runName, at, page.archive.bytes.length]);
}

$('archive').addEventListener('change', (event) => {
  if (event.target.files.length > 0) takeArchive(event.target.files[0]);
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  if (event.dataTransfer.files.length > 0) takeArchive(event.dataTransfer.files[0]);
});

// --- The screen ------------------------------------------------------------

const screen = {
  rows: [],
  shown: [],  // each row's text and cursor as last drawn
  scheduled: false,
  module: null,
};

for (let row = 0; row < Rows; ++row) {
  const element = document.createElement('div');
  element.className = 'row';
  element.textContent = ' '.repeat(Columns);
  $('screen').appendChild(element);
  screen.rows.push(element);
  screen.shown.push('');
}

function scheduleDraw() {
  if (screen.scheduled) return;
  screen.scheduled = true;
  requestAnimationFrame(draw);
}

function draw() {
  screen.scheduled = false;
  const module = screen.module;
  if (!module) return;
  const cursorRow = module._webCursorRow();
  const cursorColumn = module._webCursorColumn();
  for (let row = 1; row <= Rows; ++row) {
    const text = module.UTF8ToString(module._webRowText(row));
    const cursor = row === cursorRow ? cursorColumn : 0;
    const key = cursor + ':' + text;
    if (screen.shown[row - 1] === key) continue;
    screen.shown[row - 1] = key;
    const element = screen.rows[row - 1];
    if (cursor === 0) {
      element.textContent = text;
      continue;
    }
    const cells = Array.from(text);
    const mark = document.createElement('span');
    mark.className = 'cursor';
    mark.textContent = cells[cursor - 1] || ' ';
    element.replaceChildren(cells.slice(0, cursor - 1).join(''), mark, cells.slice(cursor).join(''));
  }
  const spoken = module.UTF8ToString(module._webAnnouncements());
  for (const line of spoken.split('\n').slice(0, -1)) {
    if (line === '') continue;
    const said = document.createElement('p');
    said.textContent = line;
    $('spoken').appendChild(said);
    while ($('spoken').childElementCount > 30) $('spoken').firstElementChild.remove();
  }
}

// The bytes a terminal sends for a key, which the run reads by the terminal
// backend's own rules; null for keys that are the browser's.
function keyBytes(event) {
  if (event.isComposing || event.key === 'Dead' || event.key === 'Unidentified') return null;
  const modifiers = (event.shiftKey ? 1 : 0) + (event.altKey ? 2 : 0) + (event.ctrlKey ? 4 : 0);
  const parameter = modifiers ? ';' + (modifiers + 1) : '';
  const cursorKey = (final) => (modifiers ? `\x1b[1${parameter}${final}` : `\x1b[${final}`);
  const tildeKey = (number) => `\x1b[${number}${parameter}~`;
  const functionKey = (final) => (modifiers ? `\x1b[1${parameter}${final}` : `\x1bO${final}`);
  const alt = (bytes) => (event.altKey ? '\x1b' + bytes : bytes);
  const named = {
    ArrowUp: () => cursorKey('A'), ArrowDown: () => cursorKey('B'), ArrowRight: () => cursorKey('C'),
    ArrowLeft: () => cursorKey('D'), Home: () => cursorKey('H'), End: () => cursorKey('F'), Clear: () => cursorKey('E'),
    Insert: () => tildeKey(2), Delete: () => tildeKey(3), PageUp: () => tildeKey(5), PageDown: () => tildeKey(6),
    F1: () => functionKey('P'), F2: () => functionKey('Q'), F3: () => functionKey('R'), F4: () => functionKey('S'),
    F5: () => tildeKey(15), F6: () => tildeKey(17), F7: () => tildeKey(18), F8: () => tildeKey(19),
    F9: () => tildeKey(20), F10: () => tildeKey(21), F11: () => tildeKey(23), F12: () => tildeKey(24),
    Enter: () => alt('\r'), Escape: () => alt('\x1b'), Backspace: () => alt(event.ctrlKey ? '\x08' : '\x7f'),
    Tab: () => (event.shiftKey ? '\x1b[Z' : alt('\t')),
  };
  if (named[event.key]) return named[event.key]();
  if (Array.from(event.key).length !== 1 || event.metaKey) return null;  // Cmd keys stay the browser's
  if (event.ctrlKey && !event.altKey) {
    const key = event.key.toLowerCase();
    if (key >= 'a' && key <= 'z') return String.fromCharCode(key.charCodeAt(0) - 96);
    const controls = {'@': 0, ' ': 0, '2': 0, '[': 27, '3': 27, '\\': 28, '4': 28, ']': 29, '5': 29,
                      '^': 30, '6': 30, '_': 31, '-': 31, '/': 31, '7': 31};
    return key in controls ? String.fromCharCode(controls[key]) : null;
  }
  return (event.altKey && !event.ctrlKey ? '\x1b' : '') + event.key;
}

$('screen').addEventListener('keydown', (event) => {
  const module = page.running;
  if (!module) return;
  const bytes = keyBytes(event);
  if (bytes === null) return;
  event.preventDefault();  // Ctrl-C and the others are answers here, not the page's shortcuts
  const encoded = new TextEncoder().encode(bytes);
  if (module.ccall('webKey', 'number', ['array', 'number'], [encoded, encoded.length]) && module.keyArrived) {
    module.keyArrived();
  }
});

// --- The run ---------------------------------------------------------------

async function run(folder, inPage) {
  if (page.running || !page.archive) return;
  $('run-section').hidden = false;
  $('run-status').textContent = 'Running…';
  page.lastStatus = null;
  let finished;
  const ended = new Promise((resolve) => { finished = resolve; });
  const module = await instantiate({
    folder,
    screenChanged: scheduleDraw,
    beep: () => $('screen').animate([{background: '#444'}, {background: '#000'}], 150),
    onExit: (status) => { draw(); finished(status); },
  });
  for await (const [name, handle] of folder.entries()) {
    module.ccall('webAddFolderEntry', null, ['string', 'number'], [name, handle.kind === 'file' ? 1 : 0]);
  }
  giveArchive(module);
  screen.module = module;
  screen.shown.fill('');
  page.running = module;
  page.started = performance.now();
  $('screen').focus();
  const ignoreExit = (error) => { if (!isExit(error)) throw error; };
  try {
    const result = module.ccall('main', 'number', ['number', 'number'], [0, 0], {async: true});
    if (result && result.catch) result.catch(ignoreExit);
  } catch (error) {
    ignoreExit(error);
  }
  const status = await ended;
  page.runMs = performance.now() - page.started;
  page.fileWaitMs = module.fileWaitMs || 0;
  page.running = null;
  page.lastStatus = status;
  $('run-status').textContent = `kelmbrix has ended (exit status ${status}).`;
  if (inPage) await showPageFolder();
}

async function pageFolder() {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(PageFolderName, {create: true});
}

$('extract-here').addEventListener('click', async () => {
  let folder;
  try {
    folder = await pageFolder();
  } catch (error) {
    $('target-note').textContent = `This browser gives the page no folder of its own (${error.name}): ` +
        'in a private window, or with storage switched off, nothing can be extracted here.';
    return;
  }
  run(folder, true);
});
$('pick-folder').addEventListener('click', async () => {
  let folder;
  try {
    folder = await window.showDirectoryPicker({id: 'kelmbrix', mode: 'readwrite'});
  } catch (error) {
    $('target-note').textContent = 'No folder was chosen: "Extract in the page" keeps the files in the page instead.';
    return;
  }
  run(folder, false);
});

// --- The page's own folder -------------------------------------------------

async function pageFiles() {
  const files = [];
  for await (const [name, handle] of (await pageFolder()).entries()) {
    if (handle.kind === 'file') files.push(await handle.getFile());
  }
  files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return files;
}
page.files = pageFiles;

async function showPageFolder() {
  const files = await pageFiles();
  const list = $('results');
  for (const link of list.querySelectorAll('a')) URL.revokeObjectURL(link.href);
  list.replaceChildren();
  for (const file of files) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(file);
    link.download = file.name;
    link.textContent = file.name;
    item.append(link, ` (${file.size} bytes)`);
    list.appendChild(item);
  }
  const zip = $('download-zip');
  if (zip.href.startsWith('blob:')) URL.revokeObjectURL(zip.href);
  page.zip = await zipOf(files);
  zip.href = URL.createObjectURL(page.zip);
  $('results-section').hidden = false;
}

$('clear-folder').addEventListener('click', async () => {
  const root = await navigator.storage.getDirectory();
  await root.removeEntry(PageFolderName, {recursive: true});
  await showPageFolder();
});

// A zip of stored (uncompressed) members with UTF-8 names.
const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let crc = 0xFFFFFFFF;
  for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

async function zipOf(files) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const data = new Uint8Array(await file.arrayBuffer());
    const name = new TextEncoder().encode(file.name);
    const crc = crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, 0x0800, true);  // the name is UTF-8
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, data.length, true);
    entry.setUint32(24, data.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    parts.push(local, name, data);
    central.push(entry, name);
    offset += 30 + name.length + data.length;
  }
  const centralSize = central.reduce((sum, part) => sum + part.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], {type: 'application/zip'});
}
