  'use strict';

  // Only the newest pick of each tool may write its result box: the number of its newest run, by
  // the box's id.
  const latestRun = {};

  function kb(bytes) { return (number(bytes) / 1024).toFixed(1); }

  function number(value) {
    if (typeof value !== 'number') throw new TypeError('the answer has no number where one belongs');
    return value;
  }

  // Shows the box with `text` (always as plain text) and returns a setter that writes only while
  // this run is the newest one of its box; `show.current()` tells whether it still is. Until the
  // first write, a working line under the text tells what is going on (`show.status(...)`: the
  // upload's bytes sent, then the server at work) and for how long. The card is busy until the
  // newest run of its box ends (`show.done()`).
  function startRun(boxId, text) {
    const box = document.getElementById(boxId);
    const card = box.closest('.card');
    const run = (latestRun[boxId] ?? 0) + 1;
    latestRun[boxId] = run;
    box.style.display = 'block';
    const started = performance.now();
    let status = 'Working';
    let timer = null;
    const paint = () => {
      if (latestRun[boxId] !== run || timer === null) return;
      const seconds = ((performance.now() - started) / 1000).toFixed(1);
      box.textContent = text + '\n⏳ ' + status + ' · ' + seconds + ' s';
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    timer = setInterval(paint, 200);
    box.textContent = text;
    card.classList.add('busy');
    card.setAttribute('aria-busy', 'true');
    const show = (next) => {
      if (latestRun[boxId] !== run) return;
      stop();
      box.textContent = next;
    };
    show.current = () => latestRun[boxId] === run;
    show.status = (next) => {
      status = next;
      paint();
    };
    show.done = () => {
      stop();
      if (!show.current()) return;
      card.classList.remove('busy');
      card.removeAttribute('aria-busy');
    };
    return show;
  }

  // One run of a card's tool in the result box `boxId`: shows `progress`, awaits `request(show)`
  // (which may tell the run's working line how far the upload is: see send), and
  // then shows `errorPrefix` + the answer's "error" member when it has one, or hands the answer to
  // `done(answer, show)`, which shows the result and offers what comes with it. Whatever is thrown
  // on the way (a network failure, an answer that is not JSON, a number missing) shows as "Error: "
  // and its text form.
  async function runInBox(boxId, progress, errorPrefix, request, done) {
    const show = startRun(boxId, progress);
    try {
      const answer = await request(show);
      if (answer.error) {
        show(errorPrefix + answer.error);
        return;
      }
      done(answer, show);
    } catch (error) {
      show('Error: ' + String(error));
    } finally {
      show.done();
    }
  }

  // The name a download gets: the chosen file's name without its last extension (".pdf" stays
  // itself), as the command line names its outputs.
  function stemOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : (name || 'doc');
  }

  function sizeText(bytes) {
    return bytes >= 1024 * 1024 ? (bytes / 1024 / 1024).toFixed(2) + ' MB' : kb(bytes) + ' KB';
  }

  function saveBlob(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // A button in `actionsId` that runs `onClick` (disabled while it runs).
  function offerAction(actionsId, label, onClick) {
    const actions = document.getElementById(actionsId);
    const button = document.createElement('button');
    button.className = 'action';
    button.textContent = label;
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await onClick(button);
      } finally {
        button.disabled = false;
      }
    });
    actions.appendChild(button);
    return button;
  }

  function clearActions(actionsId) { document.getElementById(actionsId).replaceChildren(); }

  // Posts `body` to `path`; the answer's bytes and a reader of its headers. With `show` (a run of
  // startRun), its working line tells the bytes sent and then that the server is at work.
  function send(path, body, type, show) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open('POST', path);
      request.setRequestHeader('Content-Type', type);
      request.responseType = 'blob';
      if (show) {
        request.upload.onprogress = (event) => {
          if (!event.lengthComputable || event.total === 0) return;
          show.status('Uploading ' + sizeText(event.loaded) + ' of ' + sizeText(event.total) +
              ' (' + Math.floor(event.loaded / event.total * 100) + '%)');
        };
        request.upload.onload = () => show.status('Working');
      }
      request.onload = () => resolve({ header: (name) => request.getResponseHeader(name), blob: request.response });
      request.onerror = () => reject(new TypeError('the dashboard did not answer'));
      request.send(body);
    });
  }

  // Posts `body` and reads the answer of a route that hands back a file: its record (the
  // X-Orvane-Record header) and its bytes. An answer without that header is read as JSON: the
  // {"error": ...} form, or a SyntaxError thrown for anything else.
  async function postForFile(path, body, type, show) {
    const answer = await send(path, body, type, show);
    const record = answer.header('X-Orvane-Record');
    if (record === null) return JSON.parse(await answer.blob.text());
    return { record: JSON.parse(record), blob: answer.blob };
  }

  // Several files and texts in one body: each part is its length in bytes, a line feed, its bytes.
  function framed(parts) {
    const pieces = [];
    for (const part of parts) {
      const bytes = typeof part === 'string' ? new TextEncoder().encode(part) : part;
      pieces.push(String(bytes.size ?? bytes.byteLength) + '\n', bytes);
    }
    return new Blob(pieces);
  }

  // Several files in one upload to a route of /api/batch/, answered by one zip archive: the box
  // shows `title` and a line per file (`line(entry)` for one done, its error for one that failed),
  // and the card's actions offer the archive as `zipName`.
  function runBatch(boxId, actionsId, route, files, title, errorPrefix, line, zipName) {
    const bytes = files.reduce((sum, file) => sum + file.size, 0);
    const progress = title + ' ' + files.length + ' files (' + sizeText(bytes) + ')...';
    return runInBox(boxId, progress, errorPrefix, (show) => {
      clearActions(actionsId);
      const manifest = JSON.stringify({ files: files.map((file) => ({ name: file.name })) });
      return postForFile(route, framed([manifest, ...files]), 'application/octet-stream', show);
    }, (answer, show) => {
      const listed = answer.record.files;
      const done = listed.length - number(answer.record.files_failed);
      show('✅ ' + done + ' of ' + listed.length + ' files done\n' + listed.map((entry) =>
        entry.error !== undefined ? '❌ ' + entry.name + ': ' + entry.error
          : '• ' + entry.name + ': ' + line(entry)).join('\n'));
      if (show.current()) {
        offerAction(actionsId, '⬇️ Download .zip', () => saveBlob(answer.blob, zipName)).title = zipName;
      }
    });
  }

  async function postPdf(path, file, show) {
    const answer = await send(path, file, 'application/pdf', show);
    return JSON.parse(await answer.blob.text());
  }

  // The thumbnails of a file's pages as the dashboard draws them ({total_pages, thumbnails:
  // [{page, width, height, png}]}), asked for once per file: every page, or the first alone.
  const thumbnailAnswers = new WeakMap();
  function thumbnailsOf(file, firstOnly) {
    const key = firstOnly ? 'first' : 'all';
    let answers = thumbnailAnswers.get(file);
    if (!answers) {
      answers = {};
      thumbnailAnswers.set(file, answers);
    }
    if (!answers[key]) {
      answers[key] = postPdf(firstOnly ? '/api/thumbnails/first' : '/api/thumbnails', file)
        .then((answer) => {
          if (answer.error) throw new Error(answer.error);
          return answer;
        });
      answers[key].catch(() => { delete answers[key]; });
    }
    return answers[key];
  }

  function thumbnailImage(thumbnail, alt) {
    const image = document.createElement('img');
    image.src = 'data:image/png;base64,' + thumbnail.png;
    image.width = thumbnail.width;
    image.height = thumbnail.height;
    image.alt = alt;
    image.draggable = false;
    return image;
  }

  // What each pick zone does with the files chosen or dropped on it, by the zone's data-tool; each
  // card adds its own.
  const zoneTools = {};

  // Hands the files chosen in the file input `id` to the tool of its zone (for an input without an
  // onchange of its own).
  function listenForFiles(id) {
    const input = document.getElementById(id);
    input.addEventListener('change', () => {
      const files = [...(input.files || [])];
      input.value = '';
      if (files.length > 0) zoneTools[input.closest('.dropzone').dataset.tool](files);
    });
  }

  // Pick zones: a click (or Enter / Space) opens the chooser; a file dropped on a zone runs its tool.
  for (const zone of document.querySelectorAll('.dropzone')) {
    const input = zone.querySelector('input[type=file]');
    zone.addEventListener('click', (event) => { if (event.target !== input) input.click(); });
    zone.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        input.click();
      }
    });
    zone.addEventListener('dragenter', (event) => {
      event.preventDefault();
      zone.classList.add('dragover');
    });
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      zone.classList.add('dragover');
    });
    zone.addEventListener('dragleave', (event) => {
      if (!zone.contains(event.relatedTarget)) zone.classList.remove('dragover');
    });
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('dragover');
      const files = [...event.dataTransfer.files];
      if (files.length > 0) zoneTools[zone.dataset.tool](files);
    });
  }

  // A file dropped beside the zones must not make the browser leave the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
