import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The version is written once, in the project's CMakeLists.txt; the entry document's title shows it.
const version = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8').match(
  /^project\(nalvor VERSION (\S+)/m,
)[1];
const title = {
  name: 'nalvor-version',
  transformIndexHtml: {
    order: 'pre',
    handler: (html) => html.replaceAll('%NALVOR_VERSION%', version),
  },
};

// The host stores exactly three documents: the entry document, one script and one stylesheet.
// Everything else Vite would emit (public files, preload polyfill, split chunks) is switched off.
export default defineConfig({
  base: '/',
  publicDir: false,
  plugins: [title],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash:8].js',
        assetFileNames: 'assets/index-[hash:8][extname]',
        codeSplitting: false,
      },
    },
  },
});
