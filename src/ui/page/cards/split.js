  let splitFile = null;

  function chooseSplitFile(file) {
    splitFile = file;
    document.getElementById('splitChosen').textContent = '📄 ' + file.name + ' (' + sizeText(file.size) + ')';
    document.getElementById('splitZip').disabled = false;
    document.getElementById('splitPdf').disabled = false;
  }

  async function runSplit(as) {
    const file = splitFile;
    if (!file) return;
    const pages = document.getElementById('splitPages').value;
    const show = startRun('splitResult', 'Splitting ' + file.name + (pages.trim() ? ' (pages ' + pages + ')' : '') + '...');
    try {
      const manifest = { name: file.name, as };
      if (pages.trim() !== '') manifest.pages = pages;
      const answer = await postForFile('/api/split', framed([JSON.stringify(manifest), file]), 'application/octet-stream');
      if (answer.error) {
        show('Split error: ' + answer.error);
        return;
      }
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
    } catch (error) {
      show('Error: ' + String(error));
    } finally {
      show.done();
    }
  }

  zoneTools.split = (files) => chooseSplitFile(files[0]);
  listenForFiles('splitFile');
  document.getElementById('splitZip').addEventListener('click', () => runSplit('zip'));
  document.getElementById('splitPdf').addEventListener('click', () => runSplit('pdf'));
  document.getElementById('splitPages').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') runSplit('zip');
  });
