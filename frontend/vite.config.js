import { defineConfig } from 'vite';

// The client renders with Qt WebEngine 6.4, which is Chromium 102.
export default defineConfig({
  base: '/',
  // The development server that a development build of the client loads its main window from.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'chrome100',
    cssTarget: 'chrome100',
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // React Router marks its modules "use client" for server bundlers; irrelevant in a page bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  oxc: { jsx: { runtime: 'automatic' } },
  define: {
    __WEB_ORIGIN__: JSON.stringify(process.env.TARVELLE_WEB_ORIGIN ?? 'https://www.ostrel.cn'),
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    setupFiles: ['./src/test/setup.js'],
    testTimeout: 20000,
  },
});
