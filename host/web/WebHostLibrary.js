// The page's side of the web host: the folder's files through the browser's
// file system handles, the key wait, and the screen's redraw. The calls that
// wait for the browser suspend the run (Asyncify) and answer with a count, 0,
// or a negated code: 1 not found, 2 denied, 3 full, 4 busy, 5 refused. Such a
// call is made twice, as the run is suspended and as it resumes, and only the
// first time runs the function given to handleAsync: everything it changes is
// changed there.
mergeInto(LibraryManager.library, {
  $webFiles: {
    open: {},  // by number: {handle, file, writable}
    next: 1,
    seen: {},  // by name, the file as the run last opened it
    answer: function(error) {
      switch (error && error.name) {
        case 'NotFoundError': return -1;
        case 'TypeMismatchError': case 'NotAllowedError': case 'SecurityError': return -2;
        case 'QuotaExceededError': return -3;
        case 'NoModificationAllowedError': return -4;
        default: return -5;
      }
    },
    // Suspends the run until the browser has answered; the time it waits is
    // counted, for the benchmark.
    wait: function(call) {
      return Asyncify.handleAsync(async function() {
        var start = performance.now();
        try {
          return await call();
        } finally {
          Module.fileWaitMs = (Module.fileWaitMs || 0) + performance.now() - start;
        }
      });
    },
    // The writes not yet done, and the first refusal among them.
    settled: async function(entry) {
      await entry.pending;
      return entry.failed || 0;
    },
    add: function(entry) {
      entry.pending = Promise.resolve();
      entry.failed = 0;
      var number = webFiles.next++;
      webFiles.open[number] = entry;
      return number;
    },
  },

  webBrowserOpen__deps: ['$webFiles'],
  webBrowserOpen: function(name, size) {
    return webFiles.wait(async function() {
      try {
        var text = UTF8ToString(name);
        var handle = await Module.folder.getFileHandle(text);
        var file = await handle.getFile();
        HEAPF64[size >> 3] = file.size;
        webFiles.seen[text] = file;
        return webFiles.add({handle: handle, file: file, writable: null});
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  // The browser creates a file without asking whether one is there; the look
  // before it is what makes the creation exclusive, but for a file that
  // another program puts there in between. The replacement of a file set
  // aside (its number, else 0) is written through that file's handle where
  // the name is the same (or the folder folds the new spelling onto it): the
  // stream writes aside and replaces the file's bytes only when it closes,
  // so that until then the old file stands. Under another spelling the old
  // file goes once the new one's stream has closed.
  webBrowserCreate__deps: ['$webFiles'],
  webBrowserCreate: function(name, setAside) {
    return webFiles.wait(async function() {
      var text = UTF8ToString(name);
      var old = webFiles.open[setAside];
      var replace = async function() {
        var writable = await old.handle.createWritable({keepExistingData: false});
        return webFiles.add({handle: old.handle, file: null, writable: writable});
      };
      try {
        if (old && old.name === text) return await replace();
        var found = null;
        try {
          found = await Module.folder.getFileHandle(text);
        } catch (error) {
          if (error.name !== 'NotFoundError') return webFiles.answer(error);
        }
        if (found) return old && await found.isSameEntry(old.handle) ? await replace() : -2;
        var handle = await Module.folder.getFileHandle(text, {create: true});
        var writable = await handle.createWritable({keepExistingData: false});
        return webFiles.add({handle: handle, file: null, writable: writable, replaces: old ? old.name : null});
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  // Keeps the handle of a file to be replaced, while it is the file the run
  // last opened under that name: one that changed since is another file.
  webBrowserSetAside__deps: ['$webFiles'],
  webBrowserSetAside: function(name) {
    return webFiles.wait(async function() {
      var text = UTF8ToString(name);
      try {
        var handle = await Module.folder.getFileHandle(text);
        var file = await handle.getFile();
        var seen = webFiles.seen[text];
        if (seen && (seen.size !== file.size || seen.lastModified !== file.lastModified)) return -1;
        return webFiles.add({handle: handle, file: null, writable: null, name: text});
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  webBrowserRead__deps: ['$webFiles'],
  webBrowserRead: function(number, offset, destination, count) {
    return webFiles.wait(async function() {
      var entry = webFiles.open[number];
      try {
        var bytes = new Uint8Array(await entry.file.slice(offset, offset + count).arrayBuffer());
        HEAPU8.set(bytes, destination);
        return bytes.length;
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  // A write is handed to the browser without waiting for it: the stream shows
  // nothing of it before it closes, so a wait would tell the run only of a
  // refusal, which the next write, or the close, reports instead.
  webBrowserWrite__deps: ['$webFiles'],
  webBrowserWrite: function(number, offset, source, count) {
    var entry = webFiles.open[number];
    if (entry.failed) return entry.failed;
    var data = HEAPU8.slice(source, source + count);
    entry.pending = entry.pending.then(function() {
      if (!entry.failed) return entry.writable.write({type: 'write', position: offset, data: data});
    }).catch(function(error) { entry.failed = entry.failed || webFiles.answer(error); });
    return count;
  },

  webBrowserGainWrite__deps: ['$webFiles'],
  webBrowserGainWrite: function(number) {
    return webFiles.wait(async function() {
      var entry = webFiles.open[number];
      try {
        if (entry.writable && await webFiles.settled(entry)) return entry.failed;
        entry.writable = await entry.handle.createWritable({keepExistingData: true});
        return 0;
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  webBrowserTruncate__deps: ['$webFiles'],
  webBrowserTruncate: function(number, length) {
    return webFiles.wait(async function() {
      var entry = webFiles.open[number];
      try {
        if (await webFiles.settled(entry)) return entry.failed;
        await entry.writable.truncate(length);
        return 0;
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  // What was written reaches the file when its stream closes.
  webBrowserClose__deps: ['$webFiles'],
  webBrowserClose: function(number) {
    var entry = webFiles.open[number];
    if (entry && !entry.writable) {
      delete webFiles.open[number];
      return 0;
    }
    return webFiles.wait(async function() {
      delete webFiles.open[number];
      try {
        // What was written before a refusal still reaches the file.
        if (await webFiles.settled(entry)) {
          var committed = await entry.writable.close().then(function() { return true; }, function() { return false; });
          if (committed && entry.replaces) await Module.folder.removeEntry(entry.replaces).catch(function() {});
          return entry.failed;
        }
        await entry.writable.close();
        if (entry.replaces) await Module.folder.removeEntry(entry.replaces);
        return 0;
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  webBrowserRemove__deps: ['$webFiles'],
  webBrowserRemove: function(name) {
    return webFiles.wait(async function() {
      try {
        await Module.folder.removeEntry(UTF8ToString(name));
        return 0;
      } catch (error) {
        return webFiles.answer(error);
      }
    });
  },

  // Resolves at the next key, or after the time given (none for -1).
  webBrowserWaitForKey: function(milliseconds) {
    return Asyncify.handleAsync(function() {
      return new Promise(function(resolve) {
        Module.keyArrived = function() { Module.keyArrived = null; resolve(0); };
        if (milliseconds >= 0) setTimeout(function() { if (Module.keyArrived) Module.keyArrived(); }, milliseconds);
      });
    });
  },

  webBrowserScreenChanged: function() { if (Module.screenChanged) Module.screenChanged(); },
  webBrowserBeep: function() { if (Module.beep) Module.beep(); },
});
