  let splitFile = null;
  let splitTotal = 0;

  // The pages (from 1) of a `total`-page document that a page-range text chooses, as the engine
  // reads it: "1-3, 8, 12-"; parts that do not parse choose nothing.
  function pagesOfRanges(text, total) {
    const chosen = new Set();
    for (const part of text.split(',')) {
      const item = part.trim();
      if (item === '') continue;
      const match = /^(\d*)\s*-\s*(\d*)$/.exec(item);
      if (match) {
        const first = match[1] === '' ? 1 : Number(match[1]);
        const last = match[2] === '' ? total : Math.min(Number(match[2]), total);
        for (let page = Math.max(first, 1); page <= last; page++) chosen.add(page);
      } else if (/^\d+$/.test(item) && Number(item) >= 1 && Number(item) <= total) {
        chosen.add(Number(item));
      }
    }
    return chosen;
  }

  // The shortest range text for `pages`: "1-3, 8".
  function rangesOfPages(pages) {
    const sorted = [...pages].sort((a, b) => a - b);
    const parts = [];
    for (let i = 0; i < sorted.length; i++) {
      let j = i;
      while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
      parts.push(j > i ? sorted[i] + '-' + sorted[j] : String(sorted[i]));
      i = j;
    }
    return parts.join(', ');
  }

  // Marks the thumbnails of the pages that the ranges field chooses.
  function followRanges() {
    const chosen = pagesOfRanges(document.getElementById('splitPages').value, splitTotal);
    for (const thumb of document.querySelectorAll('#splitThumbs .thumb')) {
      thumb.setAttribute('aria-pressed', String(chosen.has(Number(thumb.dataset.page))));
    }
  }

  async function showSplitThumbnails(file) {
    const holder = document.getElementById('splitThumbs');
    holder.replaceChildren();
    splitTotal = 0;
    try {
      const answer = await thumbnailsOf(file, false);
      if (splitFile !== file) return;
      splitTotal = number(answer.total_pages);
      holder.replaceChildren(...answer.thumbnails.map((thumbnail) => {
        const thumb = document.createElement('button');
        thumb.type = 'button';
        thumb.className = 'thumb';
        thumb.dataset.page = String(thumbnail.page);
        thumb.setAttribute('aria-pressed', 'false');
        const label = document.createElement('span');
        label.textContent = String(thumbnail.page);
        thumb.append(thumbnailImage(thumbnail, 'Page ' + thumbnail.page), label);
        thumb.addEventListener('click', () => {
          const field = document.getElementById('splitPages');
          const chosen = pagesOfRanges(field.value, splitTotal);
          const page = thumbnail.page;
          if (chosen.has(page)) chosen.delete(page); else chosen.add(page);
          field.value = rangesOfPages(chosen);
          followRanges();
        });
        return thumb;
      }));
      followRanges();
    } catch (error) {
      if (splitFile === file) holder.textContent = 'No thumbnails: ' + String(error.message || error);
    }
  }

  function chooseSplitFile(file) {
    splitFile = file;
    document.getElementById('splitChosen').textContent = '📄 ' + file.name + ' (' + sizeText(file.size) + ')';
    document.getElementById('splitZip').disabled = false;
    document.getElementById('splitPdf').disabled = false;
    showSplitThumbnails(file);
  }

  function runSplit(as) {
    const file = splitFile;
    if (!file) return;
    const pages = document.getElementById('splitPages').value;
    const progress = 'Splitting ' + file.name + (pages.trim() ? ' (pages ' + pages + ')' : '') + '...';
    return runInBox('splitResult', progress, 'Split error: ', (show) => {
      const manifest = { name: file.name, as };
      if (pages.trim() !== '') manifest.pages = pages;
      return postForFile('/api/split', framed([JSON.stringify(manifest), file]), 'application/octet-stream', show);
    }, (answer, show) => {
      const data = answer.record;
      let name;
      if (as === 'zip') {
        name = stemOf(file.name) + '_pages.zip';
        const files = data.generated_files;
        show('✅ SPLIT COMPLETE!\n' +
            'Generated Files: ' + files.length + ' files\n' +
            files.slice(0, 5).map((f) => '  📄 ' + f + '\n').join('') +
            (files.length > 5 ? '  ... and ' + (files.length - 5) + ' more files\n' : '') +
            'Saved as       : ' + name);
      } else {
        name = stemOf(file.name) + '_pages.pdf';
        show('✅ PAGES SAVED!\n' +
            'Total Pages : ' + number(data.total_pages) + '\n' +
            'Output Size : ' + kb(data.output_size_bytes) + ' KB\n' +
            'Saved as    : ' + name);
      }
      if (show.current()) saveBlob(answer.blob, name);
    });
  }

  zoneTools.split = (files) => chooseSplitFile(files[0]);
  listenForFiles('splitFile');
  document.getElementById('splitZip').addEventListener('click', () => runSplit('zip'));
  document.getElementById('splitPdf').addEventListener('click', () => runSplit('pdf'));
  document.getElementById('splitPages').addEventListener('input', followRanges);
  document.getElementById('splitPages').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') runSplit('zip');
  });
