import type { Group } from './group';

// Importing outside files as new maps.
const group: Group = {
  'en-US': {
    openSpaceFirst: 'Open a space first',
    importedAs: 'Imported as {path}',
    failed: 'Import failed: {error}',
    treeRefreshFailed: 'Import completed, but file tree refresh failed',
    IMPORT_XMIND: 'Could not parse content from the XMind file',
    IMPORT_MD: 'Markdown contains no recognizable hierarchy',
    IMPORT_NO_DATA: 'File contains no recognizable node data',
    IMPORT_FORMAT: 'Unsupported file format',
    IMPORT_IMAGE: 'Unsupported imported image format',
    IMAGE_SAVE_FAILED: 'Failed to save imported image',
    IMAGE_URL_INVALID: 'An image address in this map is not valid',
    READ_FAILED: 'Failed to read file',
  },
  'zh-CN': {
    openSpaceFirst: '请先打开一个空间',
    importedAs: '已导入为 {path}',
    failed: '导入失败：{error}',
    treeRefreshFailed: '导入已完成，但文件树刷新失败',
    IMPORT_XMIND: '无法从 XMind 文件中解析出内容',
    IMPORT_MD: 'Markdown 中没有可识别的层级结构',
    IMPORT_NO_DATA: '文件中没有可识别的节点数据',
    IMPORT_FORMAT: '不支持的文件格式',
    IMPORT_IMAGE: '不支持的导入图片格式',
    IMAGE_SAVE_FAILED: '保存导入的图片失败',
    IMAGE_URL_INVALID: '导图中有无效的图片地址',
    READ_FAILED: '读取文件失败',
  },
};
export default group;
