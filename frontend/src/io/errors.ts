// Failures of the import and export tools. `code` lets the shell show its own translated
// text; `message` is the plain English description used when no translation exists.
import { codedError } from '@/backend/errors';

export const errors = {
  xmind: () => codedError('IMPORT_XMIND', 'Could not parse content from the XMind file'),
  markdown: () => codedError('IMPORT_MD', 'Markdown contains no recognizable hierarchy'),
  noData: () => codedError('IMPORT_NO_DATA', 'File contains no recognizable node data'),
  format: () => codedError('IMPORT_FORMAT', 'unsupported file format'),
  read: () => codedError('READ_FAILED', 'failed to read file'),
  image: () => codedError('IMPORT_IMAGE', 'unsupported imported image format'),
  imageSave: () => codedError('IMAGE_SAVE_FAILED', 'failed to save imported image'),
  imageURL: () => codedError('IMAGE_URL_INVALID', 'image address is not valid'),
};
