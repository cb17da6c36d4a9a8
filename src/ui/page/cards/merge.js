  const mergeFiles = [];
  let dragFrom = null;

  function addMergeFiles(files) {
    mergeFiles.push(...files);
    renderMergeList();
  }

  function moveMergeFile(from, to) {
    if (from === to || from < 0 || to < 0 || from >= mergeFiles.length || to >= mergeFiles.length) return;
    const [file] = mergeFiles.splice(from, 1);
    mergeFiles.splice(to, 0, file);
    renderMergeList();
  }

  function renderMergeList() {
    const list = document.getElementById('mergeList');
    list.replaceChildren(...mergeFiles.map((file, index) => {
      const row = document.createElement('li');
      row.draggable = true;
      row.dataset.index = String(index);
      const grip = document.createElement('span');
      grip.className = 'grip';
      grip.textContent = '⠿';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = (index + 1) + '. ' + file.name;
      name.title = file.name;
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = sizeText(file.size);
      const first = document.createElement('span');
      first.className = 'first-page';
      thumbnailsOf(file, true).then((answer) => {
        if (answer.thumbnails.length > 0)
          first.replaceChildren(thumbnailImage(answer.thumbnails[0], 'First page of ' + file.name));
        first.title = number(answer.total_pages) + ' pages';
      }, () => { first.textContent = '?'; });
      const button = (text, label, action) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.setAttribute('aria-label', label + ' ' + file.name);
        b.addEventListener('click', action);
        return b;
      };
      row.append(grip, first, name, size,
        button('↑', 'Move up', () => moveMergeFile(index, index - 1)),
        button('↓', 'Move down', () => moveMergeFile(index, index + 1)),
        button('×', 'Remove', () => { mergeFiles.splice(index, 1); renderMergeList(); }));
      row.addEventListener('dragstart', (event) => {
        dragFrom = index;
        row.classList.add('dragging');
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', file.name);
      });
      row.addEventListener('dragend', () => {
        dragFrom = null;
        renderMergeList();
      });
      row.addEventListener('dragover', (event) => {
        if (dragFrom === null) return;
        event.preventDefault();
        event.stopPropagation();
        const box = row.getBoundingClientRect();
        const after = event.clientY > box.top + box.height / 2;
        row.classList.toggle('drop-after', after);
        row.classList.toggle('drop-before', !after);
      });
      row.addEventListener('dragleave', () => row.classList.remove('drop-before', 'drop-after'));
      row.addEventListener('drop', (event) => {
        if (dragFrom === null) return;
        event.preventDefault();
        event.stopPropagation();
        const box = row.getBoundingClientRect();
        const after = event.clientY > box.top + box.height / 2;
        const from = dragFrom;
        let to = index + (after ? 1 : 0);
        if (from < to) to -= 1;
        dragFrom = null;
        moveMergeFile(from, to);
        renderMergeList();
      });
      return row;
    }));
    document.getElementById('mergeRun').disabled = mergeFiles.length < 2;
  }

  function runMerge() {
    const files = [...mergeFiles];
    return runInBox('mergeResult', 'Merging ' + files.length + ' PDF files...', 'Merge error: ', (show) => {
      const manifest = JSON.stringify({ files: files.map((file) => ({ name: file.name })) });
      return postForFile('/api/merge', framed([manifest, ...files]), 'application/octet-stream', show);
    }, (answer, show) => {
      const data = answer.record;
      show('✅ MERGE COMPLETE!\n' +
          'Input Files : ' + number(data.input_files_count) + '\n' +
          'Total Pages : ' + number(data.total_pages) + '\n' +
          'Output Size : ' + kb(data.output_size_bytes) + ' KB\n' +
          'Elapsed     : ' + number(data.elapsed_ms).toFixed(2) + ' ms\n' +
          'Saved as    : merged_output.pdf');
      if (show.current()) saveBlob(answer.blob, 'merged_output.pdf');
    });
  }

  zoneTools.merge = (files) => addMergeFiles(files);
  listenForFiles('mergeFiles');
  document.getElementById('mergeRun').addEventListener('click', runMerge);
