// The parts of the canvas library's sources that the import and export tools load
// directly (the package's own type declarations cover only its main entry).
declare module 'simple-mind-map/src/parse/xmind.js' {
  const xmind: {
    parseXmindFile(file: Blob | ArrayBuffer | Uint8Array, handleMultiCanvas?: (sheets: unknown[]) => unknown): Promise<unknown>;
    transformToXmind(root: unknown, name: string): Promise<Blob>;
  };
  export default xmind;
}

declare module 'simple-mind-map/src/parse/toMarkdown.js' {
  export function transformToMarkdown(root: unknown): string;
}
