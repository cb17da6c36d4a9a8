  // With "OCR scanned pages" on, pages without a text layer are read by OCR: every route of the
  // card has its "-ocr" form, and the searchable PDF can be downloaded.
  const ocrOn = () => document.getElementById('extOcr').checked;
  const withOcr = (route, ocr) => ocr ? route + '-ocr' : route;

  function extractFile(file) {
    const ocr = ocrOn();
    const progress = (ocr ? 'Reading scanned pages & extracting from ' : 'Extracting tables & text from ') +
        file.name + '...';
    return runInBox('extResult', progress, 'Extraction error: ', (show) => {
      hideTables();
      clearActions('extActions');
      return postPdf(withOcr('/api/extract', ocr), file, show);
    }, (data, show) => {
      show('✅ EXTRACTION COMPLETE!\n' +
          'Total Pages : ' + number(data.total_pages) + '\n' +
          'Words       : ' + number(data.word_count) + '\n' +
          'Characters  : ' + number(data.character_count) + '\n' +
          'Elapsed     : ' + number(data.elapsed_ms).toFixed(2) + ' ms\n' +
          '\n' +
          'Preview:\n' + data.text_preview);
      findTables(file, ocr);
      if (show.current()) offerTextDownload(file, show, ocr);
      if (show.current() && ocr) offerSearchablePdf(file, show);
    });
  }

  // The scan with an invisible text layer over its pages, as `ocr` writes it.
  function offerSearchablePdf(file, show) {
    const name = stemOf(file.name) + '_ocr.pdf';
    const label = '⬇️ Download searchable PDF';
    const button = offerAction('extActions', label, async () => {
      button.textContent = '⏳ Reading scanned pages...';
      try {
        const answer = await postForFile('/api/ocr-pdf', await file.arrayBuffer(), 'application/pdf');
        if (answer.error) {
          show('OCR error: ' + answer.error);
          return;
        }
        saveBlob(answer.blob, name);
      } catch (error) {
        show('Error: ' + String(error));
      } finally {
        button.textContent = label;
      }
    });
    button.title = name;
  }

  // The whole text, pages separated by a form feed, fetched when asked for.
  function offerTextDownload(file, show, ocr) {
    const name = stemOf(file.name) + '.txt';
    const button = offerAction('extActions', '⬇️ Download text', async () => {
      button.textContent = '⏳ Preparing text...';
      try {
        const answer = await postForFile(withOcr('/api/text', ocr), await file.arrayBuffer(),
            'application/pdf');
        if (answer.error) {
          show('Extraction error: ' + answer.error);
          return;
        }
        saveBlob(answer.blob, name);
      } catch (error) {
        show('Error: ' + String(error));
      } finally {
        button.textContent = '⬇️ Download text';
      }
    });
    button.title = name;
  }

  // Tables of the extractor's file: how many, and a download of them as CSV (one file) or as a
  // zip of CSV files (several), named as the command line names them.
  let tablesRun = 0;
  function hideTables() {
    ++tablesRun;
    document.getElementById('extTables').hidden = true;
    document.getElementById('extTablesDownload').hidden = true;
  }
  const tablesStemOf = (file) => file.name.replace(/\.[^.]*$/, '') || 'tables';
  async function findTables(file, ocr) {
    const run = ++tablesRun;
    const line = document.getElementById('extTables');
    const button = document.getElementById('extTablesDownload');
    line.hidden = false;
    line.textContent = 'Tables      : finding...';
    button.hidden = true;
    try {
      const data = await postPdf(withOcr('/api/tables', ocr) + '/' +
          encodeURIComponent(tablesStemOf(file)), file);
      if (run !== tablesRun) return;
      if (data.error) {
        line.textContent = 'Tables      : ' + data.error;
        return;
      }
      const found = number(data.tables_found);
      line.textContent = 'Tables      : ' + found + (found === 0 && !ocr
          ? ' (scans without a text layer are read with "OCR scanned pages" on)' : '');
      if (found === 0) return;
      button.hidden = false;
      button.onclick = () => downloadTables(file, run, data.files, ocr);
    } catch (error) {
      if (run === tablesRun) line.textContent = 'Tables      : Error: ' + String(error);
    }
  }

  async function downloadTables(file, run, names, ocr) {
    const response = await fetch(withOcr('/api/tables-csv', ocr) + '/' +
        encodeURIComponent(tablesStemOf(file)), {
      method: 'POST',
      headers: { 'Content-Type': 'application/pdf' },
      body: await file.arrayBuffer(),
    });
    const type = response.headers.get('Content-Type') || '';
    if (run !== tablesRun || type.startsWith('application/json')) return;
    const name = names.length === 1 ? names[0] : tablesStemOf(file) + '_tables.zip';
    const link = document.createElement('a');
    link.href = URL.createObjectURL(await response.blob());
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // Several files: one upload, and one zip of each file's text (STEM.txt) and tables (CSV).
  function extractFiles(files) {
    hideTables();
    const ocr = ocrOn();
    return runBatch('extResult', 'extActions', withOcr('/api/batch/extract', ocr), files,
        ocr ? 'Reading scanned pages & extracting from' : 'Extracting tables & text from',
        'Extraction error: ',
        (data) => number(data.total_pages) + ' pages, ' + number(data.word_count) + ' words, ' +
            number(data.tables_found) + ' tables',
        'extracted_text_and_tables.zip');
  }

  const extractPicked = (files) => files.length > 1 ? extractFiles(files) : extractFile(files[0]);

  // The file input calls this with itself when its selection changes.
  function runExtract(input) {
    const files = [...(input.files || [])];
    if (files.length === 0) return;
    input.value = '';
    return extractPicked(files);
  }

  zoneTools.extract = extractPicked;
