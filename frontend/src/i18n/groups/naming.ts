import type { Group } from './group';

const group: Group = {
  'en-US': {
    empty: 'Enter a name',
    exists: 'Something with this name already exists here',
    hint: 'Leave blank to use the suggested name. Subfolders are allowed, e.g. Research/My map',
    suggest: 'Suggest another name',
  },
  'zh-CN': {
    empty: '请输入名称',
    exists: '这里已有同名的项目',
    hint: '留空将使用建议的名称。可以包含子文件夹，例如 研究/我的导图',
    suggest: '换一个名称',
  },
};
export default group;
