// The development server's browser-mode paths, for `vite dev` and
// `vite preview`: the page asks these when it runs without the desktop host.
// A development and test tool only; the application serves none of them.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Connect, Plugin } from 'vite';
import { checkRecordingName, deleteDataFile, resolveDevDataDir, scanSavedData } from './savedData.ts';
import { streamRecordingLines } from './recordingLines.ts';

const INVALID_ARGUMENTS = 'invalid arguments: expected {"filename": string}';

function sendText(res: ServerResponse, status: number, text: string): void {
  res.statusCode = status;
  res.setHeader('Content-Type', 'text/plain; charset=utf-8');
  res.end(text);
}

function sendJson(res: ServerResponse, value: unknown): void {
  res.statusCode = 200;
  res.setHeader('Content-Type', 'application/json; charset=utf-8');
  res.end(JSON.stringify(value));
}

// One server-sent event; every line of the data gets its own "data:" field.
export function sseEvent(event: string, data: string): string {
  const lines = data.split(/\r\n|\r|\n/).map((line) => `data: ${line}\n`);
  return `event: ${event}\n${lines.join('')}\n`;
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const parts: Buffer[] = [];
    req.on('data', (part: Buffer) => parts.push(part));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function listSavedData(res: ServerResponse): void {
  const result = scanSavedData(resolveDevDataDir());
  if (result.ok) sendJson(res, result.value);
  else sendText(res, 500, result.error);
}

async function deleteSavedData(req: IncomingMessage, res: ServerResponse): Promise<void> {
  let filename: unknown;
  try {
    filename = JSON.parse(await readBody(req))?.filename;
  } catch {
    filename = undefined;
  }
  if (typeof filename !== 'string') return sendText(res, 400, INVALID_ARGUMENTS);
  const result = deleteDataFile(resolveDevDataDir(), filename);
  if (result.ok) sendJson(res, null);
  else sendText(res, 400, result.error);
}

async function loadDataStream(url: URL, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const filename = url.searchParams.get('filename');
  if (filename === null) return sendText(res, 400, INVALID_ARGUMENTS);
  const check = checkRecordingName(resolveDevDataDir(), filename);
  if (!check.ok) return sendText(res, check.notFound ? 404 : 400, check.error);

  res.statusCode = 200;
  res.setHeader('Content-Type', 'text/event-stream; charset=utf-8');
  res.setHeader('Cache-Control', 'no-cache');
  res.setHeader('Connection', 'keep-alive');
  res.flushHeaders();
  let gone = false;
  req.on('close', () => {
    gone = true;
  });
  const end = await streamRecordingLines(check.path, filename, {
    chunk: (lines) => {
      res.write(sseEvent('chunk', JSON.stringify(lines)));
    },
    cancelled: () => gone,
  });
  if (gone) return;
  res.end(end.ok ? sseEvent('complete', 'null') : sseEvent('error', end.error));
}

export function devApiMiddleware(): Connect.NextHandleFunction {
  return (req, res, next) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const route = `${req.method} ${url.pathname}`;
    let handled: Promise<void> | void;
    switch (route) {
      case 'GET /api/list_saved_data':
        handled = listSavedData(res);
        break;
      case 'POST /api/delete_saved_data':
        handled = deleteSavedData(req, res);
        break;
      case 'GET /api/load_data_stream':
        handled = loadDataStream(url, req, res);
        break;
      default:
        return next();
    }
    Promise.resolve(handled).catch((error: unknown) => {
      if (!res.headersSent) sendText(res, 500, String(error));
      else res.end();
    });
  };
}

export function devApi(): Plugin {
  return {
    name: 'zentrovask-dev-api',
    configureServer(server) {
      server.middlewares.use(devApiMiddleware());
    },
    configurePreviewServer(server) {
      server.middlewares.use(devApiMiddleware());
    },
  };
}
