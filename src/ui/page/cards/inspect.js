  function inspectFile(file) {
    return runInBox('infoResult', 'Inspecting ' + file.name + '...', 'Inspection error: ',
        (show) => postPdf('/api/info', file, show), (data, show) => {
      show('✅ ' + file.name + '\n' +
          'Total Pages : ' + number(data.total_pages) + '\n' +
          'File Size   : ' + kb(data.file_size_bytes) + ' KB\n' +
          'PDF Version : ' + data.pdf_version + '\n' +
          'Encrypted   : ' + (data.is_encrypted ? 'YES (Locked)' : 'NO (Clean)'));
    });
  }

  zoneTools.info = (files) => inspectFile(files[0]);
  listenForFiles('infoFile');
