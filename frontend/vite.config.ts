import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath, URL } from 'node:url';

// Formulas use the page's own copy of KaTeX's fonts (woff2 only, MIT licence beside
// them), taken from the installed katex package at build time, so nothing is fetched
// from the network and no font files are kept in the repository.
function katexFonts(): Plugin {
  const pkg = fileURLToPath(new URL('./node_modules/katex/', import.meta.url));
  return {
    name: 'tavik-katex-fonts',
    apply: 'build',
    generateBundle() {
      const dir = join(pkg, 'dist', 'fonts');
      for (const name of readdirSync(dir).filter((n) => n.endsWith('.woff2'))) {
        this.emitFile({ type: 'asset', fileName: `fonts/katex/fonts/${name}`, source: readFileSync(join(dir, name)) });
      }
      this.emitFile({ type: 'asset', fileName: 'fonts/katex/LICENSE', source: readFileSync(join(pkg, 'LICENSE')) });
    },
  };
}

// Service addresses are build settings, empty by default: with none set, the page
// neither checks for updates nor sends usage statistics.
// The built-in skins' type faces, made at build time from Debian's font packages (SIL
// Open Font Licence; each package's copyright file goes beside its fonts) and compressed
// with woff2_compress. Each skin's skin.json names the files.
const SKIN_FONTS: Record<string, { source: string; debianPackage: string }[]> = {
  'flat-minimal': [{ source: '/usr/share/fonts/opentype/inter/Inter-Regular.otf', debianPackage: 'fonts-inter' }],
  'textbook-vintage': [
    { source: '/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Regular.otf', debianPackage: 'fonts-ebgaramond' },
  ],
  'sticky-paper': [
    { source: '/usr/share/fonts/opentype/comic-neue/ComicNeue-Regular.otf', debianPackage: 'fonts-comic-neue' },
  ],
  'marker-cartoon': [
    { source: '/usr/share/fonts/opentype/comic-neue/ComicNeue-Bold.otf', debianPackage: 'fonts-comic-neue' },
  ],
};

function skinFonts(): Plugin {
  return {
    name: 'tavik-skin-fonts',
    apply: 'build',
    generateBundle() {
      const work = mkdtempSync(join(tmpdir(), 'tavik-fonts-'));
      try {
        for (const [skin, fonts] of Object.entries(SKIN_FONTS)) {
          for (const { source, debianPackage } of fonts) {
            if (!existsSync(source)) {
              throw new Error(`${source} is missing: install the Debian package ${debianPackage} (scripts/setup does)`);
            }
            const copy = join(work, basename(source));
            copyFileSync(source, copy);
            execFileSync('woff2_compress', [copy], { stdio: 'ignore' });
            const woff2 = copy.replace(/\.(otf|ttf)$/, '.woff2');
            this.emitFile({ type: 'asset', fileName: `skin-packages/${skin}/fonts/${basename(woff2)}`, source: readFileSync(woff2) });
            this.emitFile({
              type: 'asset',
              fileName: `skin-packages/${skin}/fonts/LICENSE-${debianPackage}.txt`,
              source: readFileSync(`/usr/share/doc/${debianPackage}/copyright`),
            });
          }
        }
      } finally {
        rmSync(work, { recursive: true, force: true });
      }
    },
  };
}

export default defineConfig({
  plugins: [vue(), katexFonts(), skinFonts()],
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
