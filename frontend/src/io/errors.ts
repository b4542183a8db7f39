// Failures of the import and export tools. `code` lets the shell show its own translated
// text; `message` is the plain English description used when no translation exists.
export class CodedError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'CodedError';
  }
}

export const errors = {
  xmind: () => new CodedError('IMPORT_XMIND', 'Could not parse content from the XMind file'),
  markdown: () => new CodedError('IMPORT_MD', 'Markdown contains no recognizable hierarchy'),
  noData: () => new CodedError('IMPORT_NO_DATA', 'File contains no recognizable node data'),
  format: () => new CodedError('IMPORT_FORMAT', 'unsupported file format'),
  read: () => new CodedError('READ_FAILED', 'failed to read file'),
  image: () => new CodedError('IMPORT_IMAGE', 'unsupported imported image format'),
  imageSave: () => new CodedError('IMAGE_SAVE_FAILED', 'failed to save imported image'),
  imageURL: () => new CodedError('IMAGE_URL_INVALID', 'image address is not valid'),
};
