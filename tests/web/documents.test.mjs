// The built view: exactly the three documents the host stores, the entry document naming the other two.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { test } from 'node:test';
import { DIST, distFiles } from './harness.mjs';

const TAG = '[A-Za-z0-9_-]{8}';

// The stylesheet, the script, then the entry document, whatever the content hashes in the names.
const KIND_ORDER = ['.css', '.js', '.html'];
const byKind = (files) =>
  files.sort((a, b) => KIND_ORDER.indexOf(extname(a)) - KIND_ORDER.indexOf(extname(b)));

test('the build emits the entry document, one script and one stylesheet, and nothing else', () => {
  const files = byKind(distFiles());
  assert.equal(files.length, 3, files.join(' '));
  assert.equal(files[2], '/index.html');
  assert.match(files[0], new RegExp(`^/assets/index-${TAG}\\.css$`));
  assert.match(files[1], new RegExp(`^/assets/index-${TAG}\\.js$`));
});

test('the entry document: doctype, language, charset, title, script, stylesheet and the root only', () => {
  const [css, js] = byKind(distFiles());
  const html = readFileSync(join(DIST, 'index.html'), 'utf8').replace(/>\s+</g, '><').trim();
  assert.equal(
    html,
    '<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>Nalvor Software 6.3.0</title>' +
      `<script type="module" crossorigin src="${js}"></script>` +
      `<link rel="stylesheet" crossorigin href="${css}"></head>` +
      '<body><div id="root"></div></body></html>',
  );
});

test('the script carries no preload helper and the stylesheet loads no font or other file', () => {
  const [css, js] = byKind(distFiles());
  assert.doesNotMatch(readFileSync(join(DIST, js), 'utf8'), /modulepreload/);
  assert.doesNotMatch(readFileSync(join(DIST, css), 'utf8'), /@font-face|@import|url\(/);
});
