// The checks the page makes itself before asking the backend to create or rename
// something: an empty name and a name already taken in the folder. Everything else
// (hidden names, forbidden characters) is left to the backend, whose message is shown.
import type { TreeNode } from '@/backend/records';
import { t } from '@/i18n';
import { nameTaken } from './paths';

// Returns the translated problem, or '' when the name may be tried.
export function nameProblem(
  tree: TreeNode | null | undefined,
  dir: string,
  name: string,
  except = '',
): string {
  if (!name.trim()) return t('naming.empty');
  if (nameTaken(tree, dir, name.trim(), except)) return t('naming.exists');
  return '';
}
