  function compressFile(file) {
    const progress = 'Compressing ' + file.name + ' (' + (file.size / 1024 / 1024).toFixed(2) +
        ' MB) via native stream engine...';
    return runInBox('compResult', progress, 'Compression error: ', (show) => {
      clearActions('compActions');
      return postForFile('/api/compress-pdf', file, 'application/pdf', show);
    }, (answer, show) => {
      const data = answer.record;
      show('✅ COMPRESSION SUCCESSFUL!\n' +
          'Original Size : ' + kb(data.original_size_bytes) + ' KB\n' +
          'Compressed    : ' + kb(data.compressed_size_bytes) + ' KB\n' +
          'Bytes Saved   : ' + kb(data.bytes_saved) + ' KB (' +
              number(data.compression_ratio_percent).toFixed(1) + '%)\n' +
          'Elapsed Time  : ' + number(data.elapsed_ms).toFixed(2) + ' ms');
      if (show.current()) {
        const name = stemOf(file.name) + '_compressed.pdf';
        offerAction('compActions', '⬇️ Download', () => saveBlob(answer.blob, name)).title = name;
      }
    });
  }

  // The file input calls this with itself when its selection changes.
  function runCompress(input) {
    const file = input.files && input.files[0];
    if (!file) return;
    input.value = '';  // choosing the same file again runs again
    return compressFile(file);
  }

  zoneTools.compress = (files) => compressFile(files[0]);
