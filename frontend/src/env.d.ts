/// <reference types="vite/client" />
declare const __TAVIK_UPDATE_URL__: string;
declare const __TAVIK_TELEMETRY_URL__: string;

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
