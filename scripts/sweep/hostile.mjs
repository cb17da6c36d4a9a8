#!/usr/bin/env node
// Writes hostile PDFs into a folder, for the sweep (sweep.mjs) and by hand:
//   node scripts/sweep/hostile.mjs OUT_DIR
// Each file is small and aims at one bound: decompression bombs, absurd page counts, deep or
// cyclic nesting, damaged encryption, lying lengths and cross-reference tables.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const out = process.argv[2];
if (!out) {
  console.error('usage: hostile.mjs OUT_DIR');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

// A PDF from object bodies (strings or Buffers; object i + 1 is bodies[i]) with a correct xref
// table, unless `trailer` or `xref` say otherwise.
function pdf(bodies, { trailer = '/Root 1 0 R', header = '%PDF-1.7', xref = true } = {}) {
  const parts = [Buffer.from(`${header}\n%\xe2\xe3\xcf\xd3\n`, 'latin1')];
  let size = parts[0].length;
  const offsets = [];
  bodies.forEach((body, i) => {
    offsets.push(size);
    const bytes = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1'),
      Buffer.from('\nendobj\n')]);
    parts.push(bytes);
    size += bytes.length;
  });
  const start = size;
  if (xref) {
    let table = `xref\n0 ${bodies.length + 1}\n0000000000 65535 f \n`;
    for (const offset of offsets) table += `${String(offset).padStart(10, '0')} 00000 n \n`;
    parts.push(Buffer.from(table));
  }
  parts.push(Buffer.from(`trailer\n<< /Size ${bodies.length + 1} ${trailer} >>\nstartxref\n${start}\n%%EOF\n`));
  return Buffer.concat(parts);
}

const stream = (dict, data) => Buffer.concat([Buffer.from(`<< ${dict} /Length ${data.length} >>\nstream\n`, 'latin1'),
  Buffer.isBuffer(data) ? data : Buffer.from(data, 'latin1'), Buffer.from('\nendstream')]);

const text = 'BT /F1 24 Tf 72 720 Td (Hostile file) Tj ET';
const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
const page = (contents, extra = '') =>
  `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> ${extra} >> /Contents ${contents} >>`;

// A one-page document: 1 catalog, 2 pages, 3 font, 4 page, 5 content, then `more`.
function onePage({ count = 1, contentBody = stream('', text), pageExtra = '', catalogExtra = '', more = [], trailer } = {}) {
  return pdf([
    `<< /Type /Catalog /Pages 2 0 R ${catalogExtra} >>`,
    `<< /Type /Pages /Kids [4 0 R] /Count ${count} >>`,
    font,
    page('5 0 R', pageExtra),
    contentBody,
    ...more,
  ], trailer ? { trailer } : {});
}

// Deflate of `total` zero bytes (or of a repeated text operator), streamed so memory stays small.
function deflateRepeated(total, chunk) {
  const engine = new zlib.Deflate({ level: 9 });
  const pieces = [];
  engine.on('data', (d) => pieces.push(d));
  let written = 0;
  const piece = Buffer.alloc(1 << 20);
  piece.fill(chunk);
  return new Promise((resolve) => {
    const pump = () => {
      while (written < total) {
        written += piece.length;
        if (!engine.write(piece)) { engine.once('drain', pump); return; }
      }
      engine.end();
    };
    engine.on('end', () => resolve(Buffer.concat(pieces)));
    pump();
  });
}

const files = {};

// Decompression bombs: 4 GiB of content behind two Flate layers; 1 GiB of zeros in an image and
// in an unused object (compress decodes every stream); 256 MiB of text operators on one page.
{
  const gib4 = await deflateRepeated(4 * 1024 ** 3, 0x20);
  const twice = zlib.deflateSync(gib4, { level: 9 });
  files['bomb-content-flate-twice.pdf'] = onePage({ contentBody: stream('/Filter [/FlateDecode /FlateDecode]', twice) });
  const gib1 = zlib.deflateSync(await deflateRepeated(1024 ** 3, 0), { level: 9 });
  files['bomb-image.pdf'] = onePage({
    pageExtra: '/XObject << /Im1 6 0 R >>',
    contentBody: stream('', 'q 100 0 0 100 0 0 cm /Im1 Do Q ' + text),
    more: [stream('/Type /XObject /Subtype /Image /Width 32768 /Height 32768 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode]', gib1)],
  });
  files['bomb-unused-object.pdf'] = onePage({ more: [stream('/Filter [/FlateDecode /FlateDecode]', gib1)] });
  const ops = await deflateRepeated(256 * 1024 ** 2, 'BT /F1 1 Tf (a b c d) Tj ET\n');
  files['bomb-text-operators.pdf'] = onePage({ contentBody: stream('/Filter /FlateDecode', ops) });
}

// Absurd page counts: /Count beyond 32 bits, negative, huge but fitting, and a non-number.
for (const [name, count] of [['count-9999999999', '9999999999'], ['count-minus-1', '-1'],
  ['count-100000000', '100000000'], ['count-not-a-number', '/Many'], ['count-zero', '0']]) {
  files[`${name}.pdf`] = onePage({ count });
}

// Many pages from a tiny file: 200,000 leaves naming one page object.
{
  const kids = Array(200000).fill('4 0 R').join(' ');
  files['pages-200000-same-object.pdf'] = pdf([
    '<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [${kids}] /Count 200000 >>`, font,
    page('5 0 R'), stream('', text),
  ]);
}

// Deep page tree: 50,000 levels of /Pages, one page at the bottom.
{
  const depth = 50000;
  const bodies = ['<< /Type /Catalog /Pages 2 0 R >>'];
  for (let i = 0; i < depth; ++i) {
    const self = 2 + i;
    const parent = i === 0 ? '' : `/Parent ${self - 1} 0 R`;
    bodies.push(`<< /Type /Pages ${parent} /Kids [${self + 1} 0 R] /Count 1 >>`);
  }
  const pageNumber = depth + 2;
  bodies.push(`<< /Type /Page /Parent ${pageNumber - 1} 0 R /MediaBox [0 0 612 792] /Contents ${pageNumber + 1} 0 R >>`);
  bodies.push(stream('', '0 0 m 100 100 l S'));
  files['deep-page-tree.pdf'] = pdf(bodies);
}

// Page tree cycles: a node that is its own kid; two nodes naming each other.
files['cyclic-page-tree-self.pdf'] = pdf(['<< /Type /Catalog /Pages 2 0 R >>',
  '<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 2 >>', font, page('5 0 R'), stream('', text)]);
files['cyclic-page-tree-pair.pdf'] = pdf(['<< /Type /Catalog /Pages 2 0 R >>',
  '<< /Type /Pages /Kids [6 0 R 4 0 R] /Count 2 >>', font, page('5 0 R'), stream('', text),
  '<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>']);

// Deep nesting in the syntax: arrays 200,000 deep in a page attribute and in the content stream.
{
  const deep = '['.repeat(200000) + ']'.repeat(200000);
  files['deep-array-in-dictionary.pdf'] = onePage({ pageExtra: `/Deep ${deep}` });
  files['deep-array-in-content.pdf'] = onePage({ contentBody: stream('', `${deep} pop ${text}`) });
  const dicts = '<< /A '.repeat(100000) + '1' + ' >>'.repeat(100000);
  files['deep-dictionary.pdf'] = onePage({ pageExtra: `/Deep ${dicts}` });
  files['deep-q-nesting.pdf'] = onePage({ contentBody: stream('', 'q '.repeat(500000) + text) });
}

// Form XObjects: a chain 20,000 deep, a form drawing itself, two forms drawing each other.
{
  const depth = 20000;
  const forms = [];
  for (let i = 0; i < depth; ++i) {
    const self = 6 + i;
    const resources = i + 1 < depth ? `/Resources << /XObject << /X ${self + 1} 0 R >> >>` : '';
    forms.push(stream(`/Type /XObject /Subtype /Form /BBox [0 0 612 792] ${resources}`, i + 1 < depth ? '/X Do' : '0 0 m 10 10 l S'));
  }
  files['deep-form-chain.pdf'] = onePage({ pageExtra: '/XObject << /X 6 0 R >>', contentBody: stream('', `/X Do ${text}`), more: forms });
  files['cyclic-form-self.pdf'] = onePage({
    pageExtra: '/XObject << /X 6 0 R >>', contentBody: stream('', `/X Do ${text}`),
    more: [stream('/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X 6 0 R >> >>', '/X Do')],
  });
  files['cyclic-form-pair.pdf'] = onePage({
    pageExtra: '/XObject << /X 6 0 R >>', contentBody: stream('', `/X Do ${text}`),
    more: [stream('/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Y 7 0 R >> >>', '/Y Do'),
      stream('/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X 6 0 R >> >>', '/X Do')],
  });
}

// Outlines: a /Next cycle, a /First cycle, and a chain 50,000 deep.
{
  files['outline-next-cycle.pdf'] = onePage({
    catalogExtra: '/Outlines 6 0 R',
    more: ['<< /Type /Outlines /First 7 0 R /Last 8 0 R /Count 2 >>',
      '<< /Title (one) /Parent 6 0 R /Next 8 0 R /Dest [4 0 R /Fit] >>',
      '<< /Title (two) /Parent 6 0 R /Next 7 0 R /Prev 7 0 R /Dest [4 0 R /Fit] >>'],
  });
  files['outline-first-cycle.pdf'] = onePage({
    catalogExtra: '/Outlines 6 0 R',
    more: ['<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>',
      '<< /Title (loop) /Parent 6 0 R /First 7 0 R /Last 7 0 R /Count 1 /Dest [4 0 R /Fit] >>'],
  });
  const depth = 50000;
  const items = ['<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>'];
  for (let i = 0; i < depth; ++i) {
    const self = 7 + i;
    const child = i + 1 < depth ? `/First ${self + 1} 0 R /Last ${self + 1} 0 R /Count 1` : '';
    items.push(`<< /Title (level ${i}) /Parent ${self - 1} 0 R ${child} /Dest [4 0 R /Fit] >>`);
  }
  files['outline-deep.pdf'] = onePage({ catalogExtra: '/Outlines 6 0 R', more: items });
}

// Name trees: /Dests with a /Kids chain 50,000 deep, and a node that is its own kid.
{
  const depth = 50000;
  const nodes = ['<< /Dests 7 0 R >>'];
  for (let i = 0; i < depth; ++i) {
    const self = 7 + i;
    nodes.push(i + 1 < depth ? `<< /Kids [${self + 1} 0 R] /Limits [(a) (z)] >>` : '<< /Names [(a) [4 0 R /Fit]] /Limits [(a) (a)] >>');
  }
  files['name-tree-deep.pdf'] = onePage({ catalogExtra: '/Names 6 0 R', more: nodes });
  files['name-tree-cycle.pdf'] = onePage({ catalogExtra: '/Names 6 0 R', more: ['<< /Dests 7 0 R >>', '<< /Kids [7 0 R] >>'] });
}

// Damaged encryption: dictionaries missing their keys, unknown handlers, absurd key lengths,
// an /Encrypt that is not a dictionary, and AES-256 with short /O and /U strings.
{
  const variants = {
    'encrypt-empty-dict': '<< >>',
    'encrypt-unknown-filter': '<< /Filter /NoSuchHandler /V 1 /R 2 /O <00> /U <00> /P -4 >>',
    'encrypt-missing-o-u': '<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 >>',
    'encrypt-length-huge': '<< /Filter /Standard /V 2 /R 3 /Length 4294967295 /O <00> /U <00> /P -4 >>',
    'encrypt-r6-short-strings': '<< /Filter /Standard /V 5 /R 6 /Length 256 /O <0011> /U <2233> /OE <00> /UE <00> /Perms <00> /P -4 /CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /StmF /StdCF /StrF /StdCF >>',
    'encrypt-v4-no-cf': '<< /Filter /Standard /V 4 /R 4 /Length 128 /O <' + '00'.repeat(32) + '> /U <' + '00'.repeat(32) + '> /P -4 /StmF /Missing /StrF /Missing >>',
    'encrypt-negative-r': '<< /Filter /Standard /V -1 /R -7 /O <00> /U <00> /P -4 >>',
  };
  for (const [name, dict] of Object.entries(variants)) {
    files[`${name}.pdf`] = onePage({ more: [dict], trailer: '/Root 1 0 R /Encrypt 6 0 R /ID [<00112233> <00112233>]' });
  }
  files['encrypt-not-a-dict.pdf'] = onePage({ trailer: '/Root 1 0 R /Encrypt 12345' });
  files['encrypt-dangling-ref.pdf'] = onePage({ trailer: '/Root 1 0 R /Encrypt 99 0 R' });
}

// Lies about sizes: a stream /Length far beyond the file, a trailer /Size of 2^31-1, an xref
// stream with absurd /W widths, an object stream claiming 100 million objects.
{
  files['stream-length-huge.pdf'] = onePage({ contentBody: Buffer.from(`<< /Length 9999999999 >>\nstream\n${text}\nendstream`) });
  files['trailer-size-huge.pdf'] = onePage({ trailer: '/Root 1 0 R /Size 2147483647' });
  const objstm = '1 0 ';
  files['object-stream-n-huge.pdf'] = onePage({ more: [stream(`/Type /ObjStm /N 100000000 /First ${objstm.length}`, objstm + '<< >>')] });
  // xref stream with /W [255 255 255]: written by hand, with no classic table.
  const body = Buffer.concat([
    Buffer.from('%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n'),
  ]);
  const xs = stream('/Type /XRef /Size 4 /W [255 255 255] /Root 1 0 R /Index [0 4]', Buffer.alloc(64, 1));
  const offset = body.length;
  files['xref-stream-wide-w.pdf'] = Buffer.concat([body, Buffer.from('3 0 obj\n'), xs, Buffer.from(`\nendobj\nstartxref\n${offset}\n%%EOF\n`)]);
  files['empty.pdf'] = Buffer.alloc(0);
  files['header-only.pdf'] = Buffer.from('%PDF-1.7\n');
  files['truncated.pdf'] = onePage().subarray(0, 200);
}

for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(out, name), bytes);
console.log(`${Object.keys(files).length} files in ${out}`);
