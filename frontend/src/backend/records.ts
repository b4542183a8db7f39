// Records the bindings exchange, as their JSON arrives (field names are the backend's).
export interface Capabilities {
  localFileDialogs: boolean;
  vaultSwitching: boolean;
  sharePackages: boolean;
  skinInstall: boolean;
  webSearch: boolean;
  customAIEndpoint: boolean;
  desktopWindow: boolean;
  serverBacked: boolean;
  meeting: boolean;
  guest: boolean;
}

export interface TreeNode {
  name: string;
  path: string;
  isDir: boolean;
  children?: TreeNode[] | null;
}
