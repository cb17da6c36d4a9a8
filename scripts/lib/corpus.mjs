// Helpers shared by the scripts that run the executable over a folder of documents
// (scripts/sweep/sweep.mjs, scripts/windows-parity.mjs).
import fs from 'node:fs';
import path from 'node:path';

// Every file under `folder` (only *.pdf unless `allFiles`), in name order; symbolic links are
// followed.
export function listDocuments(folder, { allFiles = false } = {}) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const full = path.join(dir, entry.name);
      const kind = entry.isSymbolicLink() ? fs.statSync(full, { throwIfNoEntry: false }) : entry;
      if (kind?.isDirectory()) walk(full);
      else if (kind?.isFile() && (allFiles || /\.pdf$/i.test(entry.name))) found.push(full);
    }
  };
  walk(path.resolve(folder));
  return found;
}

// A Markdown table of `rows` (arrays of strings) under `header`, the columns padded to one width.
export function markdownTable(header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (cells) => '| ' + cells.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |';
  return [line(header), '|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|', ...rows.map(line)].join('\n');
}
