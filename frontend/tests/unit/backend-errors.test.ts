import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError, isUnavailable } from '@/backend/errors';
import { FakeBackend } from '@/backend/fake';
import { HttpBackend } from '@/backend/http';

function answer(status: number, body: unknown) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })),
  );
}

describe('failures over the transport', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a coded failure', 200, { error: 'map not found: a.tavi', code: 'MAP_NOT_FOUND' }, 'map not found: a.tavi', 'MAP_NOT_FOUND', 'failed'],
    ['a failure without code (older backend)', 200, { error: 'disk full' }, 'disk full', '', 'failed'],
    ['a code that is not text', 200, { error: 'x', code: 7 }, 'x', '', 'failed'],
    ['an unknown binding', 404, { error: 'unknown binding Nope' }, 'backend binding Nope is unavailable', '', 'unavailable'],
    ['a body that is not JSON', 500, 'oops', 'backend call Nope failed with HTTP status 500', '', 'failed'],
  ])('%s', async (_name, status, body, message, code, kind) => {
    answer(status, body);
    const err = await new HttpBackend().call('Nope').catch((e) => e);
    expect(err).toBeInstanceOf(BackendError);
    expect(err).toMatchObject({ message, code, kind });
    expect(isUnavailable(err)).toBe(kind === 'unavailable');
  });

  it('answers the result of a call that succeeded', async () => {
    answer(200, { result: { ok: 1 } });
    await expect(new HttpBackend().call('GetX')).resolves.toEqual({ ok: 1 });
  });
});

describe('failures of the fake', () => {
  it('keeps only the message and the code, as the wire does', async () => {
    const be = new FakeBackend({
      Coded: () => {
        throw Object.assign(new Error('conflict'), { code: 'CONTENT_CONFLICT', extra: 1 });
      },
      Plain: () => {
        throw new TypeError('bad');
      },
    });
    const coded = (await be.call('Coded').catch((e: unknown) => e)) as BackendError;
    expect(coded).toBeInstanceOf(BackendError);
    expect({ ...coded, message: coded.message }).toEqual({ name: 'BackendError', message: 'conflict', code: 'CONTENT_CONFLICT', kind: 'failed' });
    await expect(be.call('Plain')).rejects.toMatchObject({ message: 'bad', code: '' });
    expect(isUnavailable(await be.call('Missing').catch((e) => e))).toBe(true);
  });
});
