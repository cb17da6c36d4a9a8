  // The Pages card: the pages of one PDF as thumbnails, each item a page of the result (the page
  // it shows, from 1, and its turn); deleted pages are left out of the list.
  const pagesState = { file: null, thumbnails: [], items: [], selected: new Set(), dragFrom: null, next: 0 };

  function pagesItem(page) {
    pagesState.next += 1;
    return { id: pagesState.next, page, turn: 0 };
  }

  function pagesToolsEnabled() {
    const has = pagesState.items.length > 0;
    document.getElementById('pagesLeft').disabled = !has;
    document.getElementById('pagesRight').disabled = !has;
    document.getElementById('pagesDelete').disabled = pagesState.selected.size === 0;
    document.getElementById('pagesReset').disabled = pagesState.file === null;
    document.getElementById('pagesDownload').disabled = !has;
  }

  function renderPages() {
    const holder = document.getElementById('pagesThumbs');
    holder.replaceChildren(...pagesState.items.map((item, index) => {
      const thumbnail = pagesState.thumbnails[item.page - 1];
      const thumb = document.createElement('button');
      thumb.type = 'button';
      thumb.className = 'thumb';
      thumb.draggable = true;
      thumb.dataset.page = String(item.page);
      thumb.setAttribute('aria-pressed', String(pagesState.selected.has(item.id)));
      const sheet = document.createElement('span');
      sheet.className = 'sheet';
      const image = thumbnailImage(thumbnail, 'Page ' + item.page);
      image.style.transform = 'rotate(' + item.turn + 'deg)';
      sheet.append(image);
      const label = document.createElement('span');
      label.textContent = (index + 1) + (item.page !== index + 1 ? ' (page ' + item.page + ')' : '') +
          (item.turn ? ' ⟳' + item.turn + '°' : '');
      thumb.append(sheet, label);
      thumb.addEventListener('click', () => {
        if (pagesState.selected.has(item.id)) pagesState.selected.delete(item.id);
        else pagesState.selected.add(item.id);
        renderPages();
      });
      thumb.addEventListener('dragstart', (event) => {
        pagesState.dragFrom = index;
        thumb.classList.add('dragging');
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', String(item.page));
      });
      thumb.addEventListener('dragend', () => {
        pagesState.dragFrom = null;
        renderPages();
      });
      const after = (event) => {
        const box = thumb.getBoundingClientRect();
        return event.clientX > box.left + box.width / 2;
      };
      thumb.addEventListener('dragover', (event) => {
        if (pagesState.dragFrom === null) return;
        event.preventDefault();
        event.stopPropagation();
        thumb.classList.toggle('drop-after', after(event));
        thumb.classList.toggle('drop-before', !after(event));
      });
      thumb.addEventListener('dragleave', () => thumb.classList.remove('drop-before', 'drop-after'));
      thumb.addEventListener('drop', (event) => {
        if (pagesState.dragFrom === null) return;
        event.preventDefault();
        event.stopPropagation();
        movePage(pagesState.dragFrom, index + (after(event) ? 1 : 0));
      });
      return thumb;
    }));
    pagesToolsEnabled();
  }

  // Moves the item at `from` to stand before the item now at `to` (the length: the end).
  function movePage(from, to) {
    pagesState.dragFrom = null;
    if (from < 0 || from >= pagesState.items.length) return;
    const [item] = pagesState.items.splice(from, 1);
    pagesState.items.splice(from < to ? to - 1 : to, 0, item);
    renderPages();
  }

  // Turns the selected pages (every page when none is selected) by `degrees` clockwise.
  function turnPages(degrees) {
    for (const item of pagesState.items) {
      if (pagesState.selected.size === 0 || pagesState.selected.has(item.id))
        item.turn = (item.turn + degrees + 360) % 360;
    }
    renderPages();
  }

  function deletePages() {
    if (pagesState.selected.size === 0) return;
    const left = pagesState.items.filter((item) => !pagesState.selected.has(item.id));
    const show = startRun('pagesResult', '');
    if (left.length === 0) {
      show('A PDF needs at least one page: keep one of them.');
      show.done();
      return;
    }
    show('🗑️ ' + (pagesState.items.length - left.length) + ' deleted, ' + left.length + ' left');
    show.done();
    pagesState.items = left;
    pagesState.selected.clear();
    renderPages();
  }

  function resetPages() {
    pagesState.items = pagesState.thumbnails.map((thumbnail) => pagesItem(thumbnail.page));
    pagesState.selected.clear();
    document.getElementById('pagesResult').style.display = 'none';
    renderPages();
  }

  async function choosePagesFile(file) {
    pagesState.file = file;
    pagesState.thumbnails = [];
    pagesState.items = [];
    pagesState.selected.clear();
    renderPages();
    document.getElementById('pagesChosen').textContent = '📄 ' + file.name + ' (' + sizeText(file.size) + ')';
    const show = startRun('pagesResult', 'Drawing the pages of ' + file.name + '...');
    try {
      const answer = await thumbnailsOf(file, false);
      if (pagesState.file !== file) return;
      const total = number(answer.total_pages);
      if (answer.thumbnails.length !== total) {
        // Every page must be on the card, or the download would leave the others out.
        show('Pages error: ' + file.name + ' has ' + total + ' pages, more than this card shows (' +
            answer.thumbnails.length + '); use the rotate, delete and reorder commands for it');
        return;
      }
      pagesState.thumbnails = answer.thumbnails;
      resetPages();
      show('📄 ' + total + ' pages');
    } catch (error) {
      show('Pages error: ' + String(error.message || error));
    } finally {
      show.done();
    }
  }

  function downloadPages() {
    const file = pagesState.file;
    if (!file || pagesState.items.length === 0) return;
    const pages = pagesState.items.map(({ page, turn }) => ({ page, turn }));
    return runInBox('pagesResult', 'Writing ' + pages.length + ' pages of ' + file.name + '...', 'Pages error: ',
        (show) => postForFile('/api/pages', framed([JSON.stringify({ name: file.name, pages }), file]),
            'application/octet-stream', show),
        (answer, show) => {
          const data = answer.record;
          const name = stemOf(file.name) + '_edited.pdf';
          show('✅ PAGES SAVED!\n' +
              'Total Pages : ' + number(data.total_pages) + ' (of ' + number(data.input_pages) + ')\n' +
              'Output Size : ' + kb(data.output_size_bytes) + ' KB\n' +
              'Saved as    : ' + name);
          if (show.current()) saveBlob(answer.blob, name);
        });
  }

  zoneTools.pages = (files) => choosePagesFile(files[0]);
  listenForFiles('pagesFile');
  document.getElementById('pagesLeft').addEventListener('click', () => turnPages(-90));
  document.getElementById('pagesRight').addEventListener('click', () => turnPages(90));
  document.getElementById('pagesDelete').addEventListener('click', deletePages);
  document.getElementById('pagesReset').addEventListener('click', resetPages);
  document.getElementById('pagesDownload').addEventListener('click', downloadPages);
  document.getElementById('pagesThumbs').addEventListener('dragover', (event) => {
    if (pagesState.dragFrom !== null) event.preventDefault();
  });
  document.getElementById('pagesThumbs').addEventListener('drop', (event) => {
    if (pagesState.dragFrom === null || event.target !== event.currentTarget) return;
    event.preventDefault();
    movePage(pagesState.dragFrom, pagesState.items.length);
  });
