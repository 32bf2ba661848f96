"""The web page's figures: 5,000 entries of 1 to 64 KiB extracted in the page
in headless Chromium against the native kelmbrix on the same machine, the
time until the page's module is compiled, and the size of what it loads,
compressed. Prints the figures; judges nothing.

  bench/web_benchmark.py --site build-web/site --kelmbrix build/kelmbrix"""

import argparse
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
import webpage  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('--site', required=True)
parser.add_argument('--kelmbrix', required=True, type=os.path.abspath)
parser.add_argument('--entries', type=int, default=5000)
parser.add_argument('--runs', type=int, default=3)
arguments = parser.parse_args()

generator = random.Random(437)
archive = b''.join(webpage.entry('F%05d.DAT' % n, generator.randbytes(generator.randint(1024, 65536)))
                   for n in range(arguments.entries))
scratch = tempfile.mkdtemp(prefix='kelmbrix-web-bench-')
path = os.path.join(scratch, 'ZARVO.-0')
with open(path, 'wb') as out:
    out.write(archive)
print('archive: %d entries, %.1f MiB' % (arguments.entries, len(archive) / 1048576))

native = []
for _ in range(arguments.runs):
    folder = os.path.join(scratch, 'native')
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    os.link(path, os.path.join(folder, 'ZARVO.-0'))
    start = time.perf_counter()
    subprocess.run([arguments.kelmbrix, 'ZARVO.-0'], cwd=folder, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    native.append(time.perf_counter() - start)
print('native kelmbrix: best %.3f s of %d' % (min(native), arguments.runs))

site = webpage.Site(arguments.site)
browser = webpage.Browser(site)
try:
    in_page = []
    ready = []
    for _ in range(arguments.runs):
        browser.open_page()
        ready.append(browser.driver.execute_script('return window.kelmbrixPage.readyMs;'))
        browser.clear_page_folder()
        browser.choose_archive(path)
        browser.run([])
        in_page.append(browser.driver.execute_script('return window.kelmbrixPage.runMs;') / 1000)
        waited = browser.driver.execute_script('return window.kelmbrixPage.fileWaitMs;') / 1000
    files = browser.page_files()
    assert len(files) == arguments.entries, len(files)
    # The floor the browser sets: the same files made by a bare loop in the
    # page, with the same steps (a look, the creation, its stream, 10000-byte
    # writes, the close), without the module.
    sizes = [len(data) for data in files.values()]
    browser.clear_page_folder()
    bare = browser.driver.execute_async_script('''
        const [sizes, done] = arguments;
        (async () => {
          const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('kelmbrix', {create: true});
          const block = new Uint8Array(10000);
          const start = performance.now();
          for (let n = 0; n < sizes.length; ++n) {
            const name = 'F' + String(n).padStart(5, '0') + '.DAT';
            try { await folder.getFileHandle(name); } catch (error) {}
            const writable = await (await folder.getFileHandle(name, {create: true})).createWritable();
            for (let at = 0; at < sizes[n]; at += 10000) {
              await writable.write({type: 'write', position: at, data: block.subarray(0, Math.min(10000, sizes[n] - at))});
            }
            await writable.close();
          }
          return (performance.now() - start) / 1000;
        })().then(done);''', sizes)
    print('in the page: best %.3f s of %d, %.1f x native; the last run waited %.3f s for the browser\'s file system'
          % (min(in_page), arguments.runs, min(in_page) / min(native), waited))
    print('a bare loop making the same files in the page: %.3f s' % bare)
    print('page ready (module loaded and compiled): best %.0f ms, worst %.0f ms' % (min(ready), max(ready)))
finally:
    browser.close()
    site.close()
    shutil.rmtree(scratch, ignore_errors=True)

loaded = ['kelmbrix.wasm', 'kelmbrix.js', 'page.js', 'index.html', 'page.css']
sizes = {name: len(gzip.compress(open(os.path.join(arguments.site, name), 'rb').read(), 9)) for name in loaded}
print('compressed (gzip -9): ' + ', '.join('%s %.1f KiB' % (name, size / 1024) for name, size in sizes.items()))
print('module and script: %.1f KiB' % ((sizes['kelmbrix.wasm'] + sizes['kelmbrix.js'] + sizes['page.js']) / 1024))
