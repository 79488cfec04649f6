import { defineConfig } from 'vite';

// The page is served from the root of the shell's own scheme, so relative asset
// paths resolve for both "index.html" and "index.html#settings".
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script, no split chunks: the modulepreload polyfill would be dead weight.
    modulePreload: { polyfill: false },
    target: 'es2020',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    restoreMocks: true,
    setupFiles: ['test-support/setup.js'],
  },
});
