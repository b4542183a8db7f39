// Template names in the interface language: built-in templates and examples have their
// own texts; anything else shows the backend's name.
import { t, tables } from '@/i18n';
import type { TemplateInfo } from './types';

function has(key: string): boolean {
  return key in tables['en-US'];
}

export function templateName(tpl: Pick<TemplateInfo, 'id' | 'name' | 'showcase'>): string {
  const key = tpl.showcase ? `showcase.${tpl.id}` : `template.${tpl.id}.name`;
  return has(key) ? t(key) : tpl.name;
}

export function templateDesc(tpl: Pick<TemplateInfo, 'id' | 'desc' | 'showcase'>): string {
  const key = `template.${tpl.id}.desc`;
  return !tpl.showcase && has(key) ? t(key) : tpl.desc;
}
