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
  // this run is the newest one of its box; `show.current()` tells whether it still is. The card is
  // busy until the newest run of its box ends (`show.done()`).
  function startRun(boxId, text) {
    const box = document.getElementById(boxId);
    const card = box.closest('.card');
    const run = (latestRun[boxId] ?? 0) + 1;
    latestRun[boxId] = run;
    box.style.display = 'block';
    box.textContent = text;
    card.classList.add('busy');
    card.setAttribute('aria-busy', 'true');
    const show = (next) => { if (latestRun[boxId] === run) box.textContent = next; };
    show.current = () => latestRun[boxId] === run;
    show.done = () => {
      if (!show.current()) return;
      card.classList.remove('busy');
      card.removeAttribute('aria-busy');
    };
    return show;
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

  // Posts `body` and reads the answer of a route that hands back a file: its record (the
  // X-Orvane-Record header) and its bytes. An answer without that header is read as JSON: the
  // {"error": ...} form, or a SyntaxError thrown for anything else.
  async function postForFile(path, body, type) {
    const response = await fetch(path, { method: 'POST', headers: { 'Content-Type': type }, body });
    const record = response.headers.get('X-Orvane-Record');
    if (record === null) return response.json();
    return { record: JSON.parse(record), blob: await response.blob() };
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

  async function postPdf(path, file) {
    const bytes = await file.arrayBuffer();
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/pdf' },
      body: bytes,
    });
    return response.json();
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
