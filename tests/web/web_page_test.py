"""The web page in headless Chromium against the native program on a
terminal: the same archives and answers give the same files, bytes and
screen text; the page's own folder and its zip hold those files; the page
makes no request but for its own files."""

import argparse
import io
import os
import sys
import tempfile
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webpage  # noqa: E402
from webpage import entry  # noqa: E402

arguments = None

# name, archive, keys typed at the questions and at the closing prompt, and
# the files in the folder before the run.
CASES = [
    ('normal run', entry('A.TXT', b'hello') + entry('B.DAT', bytes(range(256)) * 79) + entry('EMPTY', b''), []),
    ('answer y', entry('A.TXT', b'first') + entry('A.TXT', b'second one'), ['y']),
    ('answer n', entry('A.TXT', b'first') + entry('A.TXT', b'second one') + entry('B.TXT', b'b'), ['n']),
    ('answer Enter', entry('A.TXT', b'first') + entry('A.TXT', b'second'), ['Enter']),
    ('answer Ctrl-C', entry('A.TXT', b'first') + entry('A.TXT', b'second'), ['Ctrl-C']),
    ('answer F1, then N', entry('A.TXT', b'1') + entry('A.TXT', b'22') + entry('A.TXT', b'333'), ['F1', 'N']),
    ('keys as a terminal gives them', b''.join(entry('K.TXT', b'%d' % n) for n in range(18)),
     ['Escape', 'Tab', 'Backspace', 'Up', 'Left', 'Home', 'Delete', 'PageDown', 'F5', 'F12', 'Shift-F1', 'Ctrl-F1',
      'Alt-F1', 'Ctrl-Left', 'Alt-x', 'Ctrl-a', 'Shift-Tab']),
    ('wrong format after a good entry', entry('A.TXT', b'kept') + entry('B.TXT', b'x', signature=b'-id-'), []),
    ('run-time error and the closing prompt', entry('A.TXT', b'kept') + entry('', b'lost', name_length=0), ['x']),
    ('code page 437 names and glyphs', entry(b'CAF\x82.TXT', b'cafe') + entry(b'\xdb\xb1\xe1.\x9b', b'blocks'), []),
    ('device-like names', entry('CON', b'console') + entry('NUL.X', b'null') + entry('COM1.DAT', b'port'), []),
    ('an entry cut short gets zeros', entry('A.TXT', b'whole') + entry('CUT.BIN', b'only this', size=25000), []),
    ('a directory part is dropped', entry('C:\\GAME\\X.TXT', b'x') + entry('../Y.TXT', b'y'), []),
    ('files there already', entry('A.TXT', b'new a') + entry('B.TXT', b'new b') + entry('E.TXT', b'new e'), ['n', 'y'],
     {'A.TXT': b'old a', 'b.txt': b'old b', 'E.TXT': b''}),
    ('case twins find nothing', entry('A.TXT', b'new'), [], {'a.txt': b'one', 'A.txt': b'two'}),
    ('the archive named by an entry', entry('ZARVO.-0', b'no') + entry('X', b'x'), ['n']),
    ('the archive replaced', entry('ZARVO.-0', b'no'), ['y', ' ']),
    ('a replacement ended by an error before its first byte', entry('A.TXT', b'x', size=-1), ['y', ' '],
     {'A.TXT': b'old a'}),
]


def rows(screen):
    return [row.rstrip() for row in screen]


class PageAgainstTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = webpage.Site(arguments.site)
        cls.browser = webpage.Browser(cls.site)
        cls.scratch = tempfile.mkdtemp(prefix='kelmbrix-web-archives-')

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.site.close()

    def run_in_page(self, archive, keys, there=None):
        path = os.path.join(self.scratch, 'ZARVO.-0')
        with open(path, 'wb') as out:
            out.write(archive)
        self.browser.open_page()
        self.browser.clear_page_folder()
        self.browser.put_page_files(there or {})
        listing = self.browser.choose_archive(path)
        return listing, self.browser.run(keys)

    def test_the_page_runs_as_the_terminal_does(self):
        for name, archive, keys, *there in CASES:
            there = there[0] if there else {}
            with self.subTest(name):
                terminal = webpage.Terminal(arguments.kelmbrix)
                try:
                    native_screen = terminal.run('ZARVO.-0', archive, keys, there)
                    native_files = terminal.files('ZARVO.-0')
                    native_cursor = terminal.final_cursor
                finally:
                    terminal.close()
                listing, page_screen = self.run_in_page(archive, keys, there)
                self.assertEqual(rows(page_screen)[:24], rows(native_screen)[:24])
                self.assertEqual(self.browser.cursor(), native_cursor)
                self.assertEqual(self.browser.page_files(), native_files)
                with zipfile.ZipFile(io.BytesIO(self.browser.zip_bytes())) as packed:
                    self.assertIsNone(packed.testzip())
                    self.assertEqual({member: packed.read(member) for member in packed.namelist()}, native_files)
                self.assertIn('offset', listing)

    def test_a_chosen_folder_gets_the_files_and_no_other(self):
        path = os.path.join(self.scratch, 'ZARVO.-0')
        with open(path, 'wb') as out:
            out.write(entry('A.TXT', b'new a') + entry('B.TXT', b'b'))
        self.browser.open_page()
        self.browser.clear_page_folder()
        driver = self.browser.driver
        self.browser.clear_page_folder('chosen')
        self.browser.put_page_files({'A.TXT': b'old a', 'NOTE.TXT': b'mine'}, 'chosen')
        self.browser.choose_archive(path)
        # Declined, the choice leaves the files where they were.
        driver.execute_script("window.showDirectoryPicker = async () => { throw new DOMException('no', 'AbortError'); };")
        driver.find_element(webpage.By.ID, 'pick-folder').click()
        self.browser.wait_for(lambda: 'No folder was chosen' in driver.find_element(webpage.By.ID, 'target-note').text)
        # The browser's folder picker stands in for a folder of the private file system.
        driver.execute_script('''window.showDirectoryPicker = async () =>
            (await navigator.storage.getDirectory()).getDirectoryHandle('chosen');''')
        self.browser.run(['y'], button='pick-folder')
        self.assertEqual(self.browser.private_folder_files('chosen'),
                         {'A.TXT': b'new a', 'B.TXT': b'b', 'NOTE.TXT': b'mine'})
        self.assertEqual(self.browser.private_folder_files('kelmbrix'), {})

    def choose_failing_folder(self, archive, files, fault):
        """The folder 'chosen' of the private file system, given by the picker
        behind a stand-in whose files' write streams fail as fault says."""
        path = os.path.join(self.scratch, 'ZARVO.-0')
        with open(path, 'wb') as out:
            out.write(archive)
        self.browser.open_page()
        driver = self.browser.driver
        self.browser.clear_page_folder('chosen')
        self.browser.put_page_files(files, 'chosen')
        self.browser.choose_archive(path)
        driver.execute_script('''
            const fault = arguments[0];
            const through = (target, override) => new Proxy(target, {get: (object, key) =>
                key in override ? override[key] : (typeof object[key] === 'function' ? object[key].bind(object) : object[key])});
            window.streamClosing = false;
            const stream = (writable) => through(writable, {close: () => {
              window.streamClosing = true;
              return new Promise(() => {});  // the tab goes before the stream is done
            }});
            const file = (handle) => through(handle, {createWritable: async (options) => {
              if (fault === 'refused') throw new DOMException('refused', 'NoModificationAllowedError');
              return stream(await handle.createWritable(options));
            }});
            window.showDirectoryPicker = async () => {
              const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('chosen');
              return through(folder, {getFileHandle: async (name, options) => file(await folder.getFileHandle(name, options))});
            };''', fault)
        driver.find_element(webpage.By.ID, 'pick-folder').click()

    def test_a_replacement_that_cannot_be_made_leaves_the_old_file(self):
        for fault in ('refused', 'tab closed'):
            with self.subTest(fault):
                self.choose_failing_folder(entry('A.TXT', b'new bytes'), {'A.TXT': b'old a'}, fault)
                browser = self.browser
                browser.wait_for(lambda: any(webpage.is_waiting(row) for row in browser.screen()))
                browser.type_key('y')
                if fault == 'refused':
                    browser.wait_for(lambda: browser.ended() or 'Hit any key' in ''.join(browser.screen()))
                else:
                    browser.wait_for(lambda: browser.driver.execute_script('return window.streamClosing;'))
                browser.open_page()
                self.assertEqual(browser.private_folder_files('chosen'), {'A.TXT': b'old a'})

    def test_a_file_changed_while_its_question_waits_is_not_replaced(self):
        path = os.path.join(self.scratch, 'ZARVO.-0')
        with open(path, 'wb') as out:
            out.write(entry('A.TXT', b'new bytes'))
        browser = self.browser
        browser.open_page()
        browser.clear_page_folder()
        browser.put_page_files({'A.TXT': b'old a'})
        browser.choose_archive(path)
        browser.driver.find_element(webpage.By.ID, 'extract-here').click()
        browser.wait_for(lambda: any(webpage.is_waiting(row) for row in browser.screen()))
        browser.put_page_files({'A.TXT': b'another program'})
        browser.type_key('y')
        browser.wait_for(lambda: browser.ended() or 'Hit any key to return to system' in ''.join(browser.screen()))
        self.assertIn('File not found', ''.join(browser.screen()))
        self.assertEqual(browser.page_files(), {'A.TXT': b'another program'})

    def test_the_screen_reader_hears_each_line_and_the_question(self):
        _, screen = self.run_in_page(entry('A.TXT', b'1') + entry('A.TXT', b'2'), ['n'])
        spoken = self.browser.spoken()
        self.assertIn('A.TXT written.', spoken)
        self.assertIn('A.TXT already exists. Overwrite file (Y/N)?', spoken)
        self.assertEqual(spoken[0], screen[0].rstrip())

    def test_the_listing_shows_what_kelmpack_list_and_check_find(self):
        listing, _ = self.run_in_page(entry('A.TXT', b'1') + entry('ABCDEFGHIJ', b'2') + entry('B', b'3', size=9), [])
        self.assertIn('A.TXT', listing)
        self.assertIn('ABCDEFGH.IJ', listing)
        self.assertIn('Problems:', listing)

    def test_no_request_leaves_the_page(self):
        self.browser.record_requests()
        self.browser.requests.clear()
        self.run_in_page(entry('A.TXT', b'hello') + entry('A.TXT', b'again'), ['y'])
        # A request the page tried to make is refused by its policy, not sent.
        refused = self.browser.driver.execute_async_script('''
            const done = arguments[0];
            fetch('http://192.0.2.1/').then(() => done('sent'), () => done('refused'));''')
        self.assertEqual(refused, 'refused')
        self.browser.record_requests()
        own = {self.site.origin + '/' + name for name in self.site.files}
        # The browser's own pages (chrome:) and the page's data: and blob: URLs go nowhere.
        network = [url for url in self.browser.requests if urllib.parse.urlsplit(url).scheme in ('http', 'https', 'ws', 'wss')]
        for url in network:
            self.assertIn(url, own)
        self.assertIn(self.site.origin + '/kelmbrix.wasm', network)
        self.assertNotIn('http://192.0.2.1/', self.browser.requests)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True, help='the built folder of the page')
    parser.add_argument('--kelmbrix', required=True, help='the native program')
    arguments, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
