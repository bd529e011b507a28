import { defineConfig } from 'vite';

// The host stores exactly three documents: the entry document, one script and one stylesheet.
// Everything else Vite would emit (public files, preload polyfill, split chunks) is switched off.
export default defineConfig({
  base: '/',
  publicDir: false,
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
