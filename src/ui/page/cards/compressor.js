  // Lossless without a target size is the plain route, whose record is the lossless one.
  function compressRoute() {
    const level = document.getElementById('compLevel').value;
    const target = document.getElementById('compTarget').value.trim();
    if (target !== '') return '/api/compress-pdf/' + level + '/' + encodeURIComponent(target);
    return level === 'lossless' ? '/api/compress-pdf' : '/api/compress-pdf/' + level;
  }

  function imageLines(data) {
    if (data.image_level === undefined) return '';
    let lines = data.image_level === 'lossless'
      ? 'Images        : kept as they are (lossless)\n'
      : 'Images        : ' + data.images_resampled + ' of ' + data.images_found +
        ' resampled to ' + data.image_ppi + ' ppi\n';
    if (data.target_size_bytes !== undefined) {
      lines += 'Target Size   : ' + kb(data.target_size_bytes) + ' KB ' + (data.target_met
        ? 'reached at ' + data.image_level
        : 'not reached, even at screen: this output is the smallest made') + '\n';
    }
    return lines;
  }

  function compressFile(file) {
    const progress = 'Compressing ' + file.name + ' (' + (file.size / 1024 / 1024).toFixed(2) +
        ' MB) via native stream engine...';
    return runInBox('compResult', progress, 'Compression error: ', (show) => {
      clearActions('compActions');
      return postForFile(compressRoute(), file, 'application/pdf', show);
    }, (answer, show) => {
      const data = answer.record;
      show('✅ COMPRESSION SUCCESSFUL!\n' +
          'Original Size : ' + kb(data.original_size_bytes) + ' KB\n' +
          'Compressed    : ' + kb(data.compressed_size_bytes) + ' KB\n' +
          'Bytes Saved   : ' + kb(data.bytes_saved) + ' KB (' +
              number(data.compression_ratio_percent).toFixed(1) + '%)\n' +
          imageLines(data) +
          'Elapsed Time  : ' + number(data.elapsed_ms).toFixed(2) + ' ms');
      if (show.current()) {
        const name = stemOf(file.name) + '_compressed.pdf';
        offerAction('compActions', '⬇️ Download', () => saveBlob(answer.blob, name)).title = name;
      }
    });
  }

  // Several files: one upload, and one zip of their compressed copies.
  function compressFiles(files) {
    const route = compressRoute().replace('/api/compress-pdf', '/api/batch/compress');
    return runBatch('compResult', 'compActions', route, files, 'Compressing', 'Compression error: ',
        (data) => kb(data.original_size_bytes) + ' KB → ' + kb(data.compressed_size_bytes) +
            ' KB (' + number(data.compression_ratio_percent).toFixed(1) + '% saved)',
        'compressed_pdfs.zip');
  }

  const compressPicked = (files) => files.length > 1 ? compressFiles(files) : compressFile(files[0]);

  // The file input calls this with itself when its selection changes.
  function runCompress(input) {
    const files = [...(input.files || [])];
    if (files.length === 0) return;
    input.value = '';  // choosing the same file again runs again
    return compressPicked(files);
  }

  zoneTools.compress = compressPicked;
