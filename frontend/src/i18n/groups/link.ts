import type { Group } from './group';

const group: Group = {
  'en-US': {
    invalid: 'Invalid map link; open cancelled',
    created: 'Link created',
    openFailed: 'Could not open the link: {error}',
    linkToMap: 'Link to a map…',
    pickerTitle: 'Link to a map',
    pickerPlaceholder: 'Type to filter the maps',
    pickerNoMatch: 'No map matches',
    pickerNoMaps: 'There are no other maps in this space yet',
    pickerHint: '↑ ↓ to choose, Enter to link, Esc to close',
  },
  'zh-CN': {
    invalid: '导图链接无效，已取消打开',
    created: '已创建链接',
    openFailed: '无法打开链接：{error}',
    linkToMap: '链接到导图…',
    pickerTitle: '链接到导图',
    pickerPlaceholder: '输入以筛选导图',
    pickerNoMatch: '没有匹配的导图',
    pickerNoMaps: '此空间还没有其他导图',
    pickerHint: '↑ ↓ 选择，Enter 链接，Esc 关闭',
  },
};
export default group;
