// The canvas library's readers and writers of other formats, each loaded on first use so
// that JSZip, the XML reader and the Markdown parser stay out of the main script.

export async function parseXMind(file: Blob): Promise<unknown> {
  const { default: xmind } = await import('simple-mind-map/src/parse/xmind.js');
  // The first sheet's root: the reader takes sheet 0 unless told otherwise.
  return xmind.parseXmindFile(file);
}

export async function parseMarkdown(text: string): Promise<unknown> {
  const { transformMarkdownTo } = await import('simple-mind-map/src/parse/markdownTo.js');
  return transformMarkdownTo(text);
}

export async function toXMind(root: unknown, name: string): Promise<Blob> {
  const { default: xmind } = await import('simple-mind-map/src/parse/xmind.js');
  return xmind.transformToXmind(root, name);
}

export async function toMarkdown(root: unknown): Promise<string> {
  const { transformToMarkdown } = await import('simple-mind-map/src/parse/toMarkdown.js');
  return transformToMarkdown(root);
}
