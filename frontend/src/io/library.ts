// The canvas library's readers and writers of other formats, each loaded on first use so
// that JSZip, the XML reader and the Markdown parser stay out of the main script.
import type { MapNode } from './importMap';

export async function parseXMind(file: Blob): Promise<unknown> {
  const { default: xmind } = await import('simple-mind-map/src/parse/xmind.js');
  const { keepXMindExtras, measureImage } = await import('./xmindExtras');
  // The first sheet's root: the reader takes sheet 0 unless told otherwise.
  const root: unknown = await xmind.parseXmindFile(file);
  if (typeof root === 'object' && root !== null && 'data' in root) await keepXMindExtras(file, root as MapNode, measureImage);
  return root;
}

export async function parseMarkdown(text: string): Promise<unknown> {
  const { markdownToTree } = await import('./markdown');
  return markdownToTree(text);
}

export async function toXMind(root: unknown, name: string): Promise<Blob> {
  const { default: xmind } = await import('simple-mind-map/src/parse/xmind.js');
  return listOnlyPresent(await xmind.transformToXmind(root, name));
}

// The writer's manifest names a thumbnail it never adds, and strict readers refuse an
// archive whose manifest lists a missing file: the manifest keeps the files present.
export async function listOnlyPresent(archive: Blob): Promise<Blob> {
  const { default: JSZip } = await import('jszip');
  const zip = await JSZip.loadAsync(archive);
  const manifest = zip.file('manifest.json');
  if (!manifest) return archive;
  const data = JSON.parse(await manifest.async('string')) as { 'file-entries'?: Record<string, unknown> };
  const entries = data['file-entries'] ?? {};
  for (const path of Object.keys(entries)) if (!zip.file(path)) delete entries[path];
  zip.file('manifest.json', JSON.stringify(data));
  return zip.generateAsync({ type: 'blob', compression: 'DEFLATE' });
}

export async function toMarkdown(root: unknown): Promise<string> {
  const { transformToMarkdown } = await import('simple-mind-map/src/parse/toMarkdown.js');
  return transformToMarkdown(root);
}
