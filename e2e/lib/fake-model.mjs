// A scripted OpenAI-compatible model service on 127.0.0.1 for the browser tests: the
// model list, and chat completions as server-sent events. It records what the client
// sent (path and Authorization header). `state.reply` (a string or a list of pieces)
// replaces the default answer; `state.pieceDelayMs` spaces the pieces out. Requests
// without streaming (the chat's tool rounds) are answered in order from `state.rounds`,
// each an assistant message ({content, tool_calls}); once they run out, with empty text.
import { createServer } from 'node:http';

export async function startFakeModel({ models = ['m-alpha', 'm-beta'] } = {}) {
  const requests = [];
  const state = { models, status: 200 };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, authorization: req.headers.authorization ?? null, body });
      if (state.status !== 200) {
        res.writeHead(state.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: { code: 'invalid_api_key', message: 'rejected' } }));
        return;
      }
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: state.models.map((id) => ({ id, object: 'model' })) }));
        return;
      }
      if (req.method === 'POST' && req.url.endsWith('/chat/completions') && JSON.parse(body || '{}').stream === false) {
        const message = (state.rounds ?? []).shift() ?? { content: '' };
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(
          JSON.stringify({
            choices: [{ index: 0, finish_reason: message.tool_calls ? 'tool_calls' : 'stop', message: { role: 'assistant', content: '', ...message } }],
            usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 },
          }),
        );
        return;
      }
      if (req.method === 'POST' && req.url.endsWith('/chat/completions')) {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        const reply = state.reply ?? ['Hel', 'lo'];
        const pieces = typeof reply === 'string' ? [reply] : [...reply];
        const send = () => {
          if (res.destroyed) return;
          if (pieces.length === 0) {
            res.end('data: [DONE]\n\n');
            return;
          }
          res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: pieces.shift() } }] })}\n\n`);
          if (state.pieceDelayMs) setTimeout(send, state.pieceDelayMs);
          else send();
        };
        send();
        return;
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}/v1`;
  return {
    base,
    requests,
    state,
    stop: () => new Promise((r) => server.close(r)),
  };
}

// Calls a binding from the page, as the page itself does; fails the test on an error.
export async function callBinding(page, name, ...args) {
  const body = await page.evaluate(
    ([name, args]) =>
      fetch(`/api/call/${name}`, { method: 'POST', body: JSON.stringify(args), headers: { 'Content-Type': 'application/json' } }).then((r) => r.json()),
    [name, args],
  );
  if (body.error) throw new Error(`${name}: ${body.error}`);
  return body.result;
}

// Makes the scripted service the model in use.
export async function useFakeModel(page, fake) {
  await callBinding(page, 'SaveAIEndpoint', '', 'Scripted', fake.base, 'sk-e2e', ['m-alpha']);
  const { endpoints } = await callBinding(page, 'GetAIModels');
  await callBinding(page, 'SelectAIModel', endpoints.find((e) => e.baseURL === fake.base).id, 'm-alpha');
}
