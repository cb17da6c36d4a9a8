  async function inspectFile(file) {
    const show = startRun('infoResult', 'Inspecting ' + file.name + '...');
    try {
      const data = await postPdf('/api/info', file, show);
      if (data.error) {
        show('Inspection error: ' + data.error);
        return;
      }
      show('✅ ' + file.name + '\n' +
          'Total Pages : ' + number(data.total_pages) + '\n' +
          'File Size   : ' + kb(data.file_size_bytes) + ' KB\n' +
          'PDF Version : ' + data.pdf_version + '\n' +
          'Encrypted   : ' + (data.is_encrypted ? 'YES (Locked)' : 'NO (Clean)'));
    } catch (error) {
      show('Error: ' + String(error));
    } finally {
      show.done();
    }
  }

  zoneTools.info = (files) => inspectFile(files[0]);
  listenForFiles('infoFile');
