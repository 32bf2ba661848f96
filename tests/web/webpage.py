"""Drives kelmbrix two ways for the web page's tests and benchmark: the page in
headless Chromium (selenium and chromedriver), and the native program on an
80x25 terminal in tmux, so that the two can be compared."""

import base64
import functools
import http.server
import json
import os
import shutil
import socketserver
import struct
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ROWS = 25
# The keys of a table of cases, as each side types them.
# A key is a character, or a name with modifiers before it: 'Shift-F1', 'Ctrl-a', 'Alt-x'.
PAGE_KEYS = {'Enter': Keys.ENTER, 'Escape': Keys.ESCAPE, 'Tab': Keys.TAB, 'Backspace': Keys.BACKSPACE,
             'Up': Keys.UP, 'Left': Keys.LEFT, 'Home': Keys.HOME, 'Delete': Keys.DELETE, 'PageDown': Keys.PAGE_DOWN,
             'F1': Keys.F1, 'F5': Keys.F5, 'F12': Keys.F12}
PAGE_MODIFIERS = {'Shift': Keys.SHIFT, 'Ctrl': Keys.CONTROL, 'Alt': Keys.ALT}
TMUX_KEYS = {'Enter': 'Enter', 'Escape': 'Escape', 'Tab': 'Tab', 'Backspace': 'BSpace', 'Up': 'Up', 'Left': 'Left',
             'Home': 'Home', 'Delete': 'DC', 'PageDown': 'NPage', 'F1': 'F1', 'F5': 'F5', 'F12': 'F12'}
TMUX_MODIFIERS = {'Shift': 'S-', 'Ctrl': 'C-', 'Alt': 'M-'}


def key_parts(key):
    """The modifiers and the key itself."""
    parts = key.split('-') if len(key) > 1 else [key]
    return parts[:-1], parts[-1]


def tmux_key(key):
    if key == 'Shift-Tab':
        return 'BTab'  # tmux's name; S-Tab is no key to it
    modifiers, name = key_parts(key)
    if not modifiers and name not in TMUX_KEYS:
        return None  # typed as it is
    return ''.join(TMUX_MODIFIERS[m] for m in modifiers) + TMUX_KEYS.get(name, name)


def entry(name, data, size=None, signature=b'-ID-', name_length=None):
    """One archive entry: its 22-byte header (the name in code page 437) and data."""
    stored = name if isinstance(name, bytes) else name.encode('cp437')
    length = len(stored) if name_length is None else name_length
    return (b'\x04' + signature + bytes([length]) + stored.ljust(12, b'\0')[:12] +
            struct.pack('<i', len(data) if size is None else size) + data)


def is_waiting(row_text):
    row = row_text.rstrip()
    return row.endswith('(Y/N)?') or row == 'Hit any key to return to system'


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{'.wasm': 'application/wasm'})

    def log_message(self, *args):
        pass


class Site:
    """The built folder of static files on a local server, as python3 -m http.server serves it."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = socketserver.ThreadingTCPServer(('127.0.0.1', 0), handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = 'http://127.0.0.1:%d' % self.server.server_address[1]
        self.files = sorted(os.listdir(folder))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    """Headless Chromium on the page, with a record of every request it makes."""

    def __init__(self, site):
        self.site = site
        self.profile = tempfile.mkdtemp(prefix='kelmbrix-chromium-')
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
        for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--user-data-dir=' + self.profile,
                         '--window-size=1200,1000', '--no-first-run', '--disable-dev-shm-usage', '--disable-background-networking',
                         '--disable-component-update', '--disable-sync', '--disable-default-apps'):
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
        service = Service(shutil.which('chromedriver') or '/usr/bin/chromedriver')
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_script_timeout(120)
        self.requests = []

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def record_requests(self):
        """Adds the requests made since the last call to self.requests."""
        for record in self.driver.get_log('performance'):
            message = json.loads(record['message'])['message']
            if message['method'] == 'Network.requestWillBeSent':
                self.requests.append(message['params']['request']['url'])

    def open_page(self):
        self.driver.get(self.site.origin + '/index.html')
        self.driver.execute_async_script('window.kelmbrixPage.ready.then(arguments[0])')

    def clear_page_folder(self, folder='kelmbrix'):
        self.driver.execute_async_script('''
            const [folder, done] = arguments;
            navigator.storage.getDirectory()
              .then((root) => root.removeEntry(folder, {recursive: true}))
              .catch(() => {}).then(() => done());''', folder)

    def put_page_files(self, files, folder='kelmbrix'):
        """Files in a folder of the origin-private file system, the page's own by default, before a run."""
        self.driver.execute_async_script('''
            const [files, name, done] = arguments;
            (async () => {
              const root = await navigator.storage.getDirectory();
              const folder = await root.getDirectoryHandle(name, {create: true});
              for (const [name, data] of Object.entries(files)) {
                const writable = await (await folder.getFileHandle(name, {create: true})).createWritable();
                await writable.write(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
                await writable.close();
              }
            })().then(() => done());''', {name: base64.b64encode(data).decode() for name, data in files.items()}, folder)

    def choose_archive(self, path):
        self.driver.find_element(By.ID, 'archive').send_keys(path)
        self.wait_for(lambda: self.driver.find_element(By.ID, 'listing').text != '')
        return self.driver.find_element(By.ID, 'listing').text

    def wait_for(self, condition, seconds=600):
        end = time.time() + seconds
        while not condition():
            if time.time() > end:
                raise TimeoutError('the page did not get there: ' + '\n'.join(self.screen()))
            time.sleep(0.02)

    def screen(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#screen .row'), (row) => row.textContent);")

    def cursor(self):
        """The row and column of the cursor as drawn, from 1."""
        return self.driver.execute_script('''
            const rows = Array.from(document.querySelectorAll('#screen .row'));
            const row = rows.findIndex((element) => element.querySelector('.cursor'));
            if (row < 0) return null;
            const before = rows[row].querySelector('.cursor').previousSibling;
            return [row + 1, Array.from(before ? before.textContent : '').length + 1];''')

    def spoken(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#spoken p'), (line) => line.textContent);")

    def state(self):
        return self.driver.execute_script(
            "const page = window.kelmbrixPage; return [page.waitingForKey(), document.getElementById('screen').innerHTML];")

    def waiting(self):
        return self.driver.execute_script('return window.kelmbrixPage.waitingForKey();')

    def ended(self):
        return self.driver.execute_script('return window.kelmbrixPage.lastStatus;') is not None

    def type_key(self, key):
        screen = self.driver.find_element(By.ID, 'screen')
        modifiers, name = key_parts(key)
        actions = ActionChains(self.driver)
        for modifier in modifiers:
            actions.key_down(PAGE_MODIFIERS[modifier])
        actions.send_keys_to_element(screen, PAGE_KEYS.get(name, name))
        for modifier in reversed(modifiers):
            actions.key_up(PAGE_MODIFIERS[modifier])
        actions.perform()

    def run(self, keys, button='extract-here'):
        """Extracts into the page's folder (or with another button), typing each key once the run waits for one."""
        self.driver.find_element(By.ID, button).click()
        for key in keys:
            self.wait_for(lambda: self.waiting() or self.ended())
            # Drawn at the next frame: the screen is read once it shows the wait.
            self.wait_for(lambda: self.ended() or any(is_waiting(row) for row in self.screen()))
            before = self.state()
            self.type_key(key)
            self.wait_for(lambda: self.ended() or self.state() != before)
        self.wait_for(self.ended)
        if button == 'extract-here':
            self.wait_for(lambda: self.driver.execute_script(
                "return !document.getElementById('results-section').hidden;"))
        time.sleep(0.05)
        return self.screen()

    def _blobs(self, script):
        found = self.driver.execute_async_script(script + '''
            .then(async (blobs) => {
              const out = {};
              for (const [name, blob] of blobs) {
                const bytes = new Uint8Array(await blob.arrayBuffer());
                let text = '';
                for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
                out[name] = btoa(text);
              }
              return out;
            }).then(arguments[0]);''')
        return {name: base64.b64decode(data) for name, data in found.items()}

    def page_files(self):
        """The files of the page's folder, read back from the origin-private file system."""
        return self._blobs('window.kelmbrixPage.files().then((files) => files.map((file) => [file.name, file]))')

    def private_folder_files(self, name):
        """The files of a folder of the origin-private file system."""
        return self._blobs('''(async () => {
              const found = [];
              const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(%s, {create: true});
              for await (const [name, handle] of folder.entries()) found.push([name, await handle.getFile()]);
              return found;
            })()''' % json.dumps(name))

    def zip_bytes(self):
        return self._blobs("Promise.resolve([['zip', window.kelmbrixPage.zip]])")['zip']


class Terminal:
    """The native kelmbrix on an 80x25 terminal in tmux, in a folder of its own."""

    def __init__(self, kelmbrix):
        self.kelmbrix = kelmbrix
        self.scratch = tempfile.mkdtemp(prefix='kelmbrix-native-')
        self.folder = os.path.join(self.scratch, 'game')
        os.mkdir(self.folder)
        with open(os.path.join(self.scratch, 'tmux.conf'), 'w') as conf:
            conf.write('set -g status off\n')

    def tmux(self, *arguments):
        command = ['tmux', '-u', '-S', os.path.join(self.scratch, 'socket'), '-f',
                   os.path.join(self.scratch, 'tmux.conf')] + list(arguments)
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout

    def screen(self):
        rows = self.tmux('capture-pane', '-p', '-t', '0').split('\n')[:ROWS]
        return rows + [''] * (ROWS - len(rows))

    def state(self):
        return self.screen(), self.tmux('display-message', '-p', '-t', '0', '#{cursor_y} #{cursor_x}')

    def cursor_row(self):
        return int(self.tmux('display-message', '-p', '-t', '0', '#{cursor_y}').strip())

    def ended(self):
        return os.path.exists(os.path.join(self.scratch, 'status'))

    def run(self, archive_name, archive, keys, there):
        with open(os.path.join(self.folder, archive_name), 'wb') as out:
            out.write(archive)
        for name, data in there.items():
            with open(os.path.join(self.folder, name), 'wb') as out:
                out.write(data)
        status = os.path.join(self.scratch, 'status')
        # The shell stays, silent, so that the screen can be read once the run has ended.
        command = 'LANG=C.UTF-8 %s %s; echo $? > %s; exec sleep 600' % (self.kelmbrix, archive_name, status)
        self.tmux('new-session', '-d', '-x', '80', '-y', str(ROWS), '-c', self.folder, command)
        try:
            for key in keys:
                self.wait_for(lambda: self.ended() or is_waiting(self.screen()[self.cursor_row()]))
                before = self.state()
                if tmux_key(key):
                    self.tmux('send-keys', '-t', '0', tmux_key(key))
                else:
                    self.tmux('send-keys', '-t', '0', '-l', key)
                self.wait_for(lambda: self.ended() or self.state() != before)
            self.wait_for(self.ended)
            self.final_cursor = [int(n) + 1 for n in self.tmux('display-message', '-p', '-t', '0',
                                                               '#{cursor_y} #{cursor_x}').split()]
            return self.screen()
        finally:
            self.tmux('kill-server')

    def wait_for(self, condition, seconds=30):
        end = time.time() + seconds
        while not condition():
            if time.time() > end:
                raise TimeoutError('the terminal did not get there: ' + '\n'.join(self.screen()))
            time.sleep(0.02)

    def files(self, archive_name):
        found = {}
        for name in os.listdir(self.folder):
            if name == archive_name:
                continue
            with open(os.path.join(self.folder, name), 'rb') as file:
                found[name] = file.read()
        return found

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
