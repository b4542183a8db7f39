// The part of KaTeX the page calls (the package ships no types).
declare module 'katex' {
  interface KatexOptions {
    throwOnError?: boolean;
    errorColor?: string;
    output?: 'html' | 'mathml' | 'htmlAndMathml';
  }
  const katex: {
    render(source: string, element: HTMLElement, options?: KatexOptions): void;
    renderToString(source: string, options?: KatexOptions): string;
  };
  export default katex;
}
