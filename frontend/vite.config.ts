import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath, URL } from 'node:url';

// Service addresses are build settings, empty by default: with none set, the page
// neither checks for updates nor sends usage statistics.
export default defineConfig({
  plugins: [vue()],
  base: './',
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  define: {
    __TAVIK_UPDATE_URL__: JSON.stringify(process.env.TAVIK_UPDATE_URL ?? ''),
    __TAVIK_TELEMETRY_URL__: JSON.stringify(process.env.TAVIK_TELEMETRY_URL ?? ''),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    // The page lives inside the executable; no source maps there.
    sourcemap: false,
  },
});
