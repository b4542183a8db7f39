// The canvas library ships JavaScript sources without usable declarations for its
// plug-ins; the editor reaches it through these loose shapes.
declare module 'simple-mind-map/index.js' {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const MindMap: any;
  export default MindMap;
}
declare module 'simple-mind-map/src/plugins/*.js' {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const Plugin: any;
  export default Plugin;
}
declare module 'simple-mind-map/src/utils/index.js' {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  export const createForeignObjectNode: (o: { el: HTMLElement; width: number; height: number }) => any;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  export const copyNodeTree: (tree: object, node: any, removeActiveState?: boolean, removeId?: boolean) => any;
}
declare module 'simple-mind-map/src/core/render/node/nodeCreateContents.js' {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const methods: Record<string, (...args: any[]) => any>;
  export default methods;
}
declare module 'simple-mind-map/src/theme/default.js' {
  const theme: Record<string, unknown>;
  export default theme;
}
