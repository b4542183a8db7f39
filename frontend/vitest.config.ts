import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['tests/unit/**/*.test.ts'],
      // Mounting naive-ui's dialogs takes seconds on a busy machine.
      testTimeout: 20000,
    },
  }),
);
