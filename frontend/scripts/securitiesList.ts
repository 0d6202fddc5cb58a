// Packages the list of listed securities ("code_mapping") with the front end.
// The build converts the exchange's list named by ZV_SECURITIES_SOURCE, or the
// small sample in securities/ when the setting is empty, and the page imports
// the result as an ordinary asset ("virtual:code-mapping.csv?url"), which the
// build stores under assets/ with a content hash in its name.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { convertSecurities, readUtf8 } from './convert-securities.mjs';

export const SECURITIES_SOURCE_ENV = 'ZV_SECURITIES_SOURCE';
export const CODE_MAPPING_ID = 'virtual:code-mapping.csv';

const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const SAMPLE_SOURCE = path.join(frontendDir, 'securities', 'listed-securities-sample.csv');

export function securitiesSource(env: NodeJS.ProcessEnv = process.env): string {
  const configured = env[SECURITIES_SOURCE_ENV];
  return configured ? path.resolve(configured) : SAMPLE_SOURCE;
}

// Converts the source into a folder named after the result's hash, so that
// builds running side by side never write each other's file.
export function writeCodeMapping(source: string): string {
  if (!fs.existsSync(source)) {
    throw new Error(`${SECURITIES_SOURCE_ENV}: the securities list ${source} does not exist`);
  }
  const text = convertSecurities(readUtf8(source));
  const digest = crypto.createHash('sha256').update(text).digest('hex').slice(0, 16);
  const file = path.join(frontendDir, 'node_modules', '.zv-securities', digest, 'code_mapping.csv');
  if (!fs.existsSync(file)) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const temporary = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(temporary, text);
    fs.renameSync(temporary, file);
  }
  return file;
}

export function securitiesList(): Plugin {
  let file = '';
  return {
    name: 'zentrovask-securities-list',
    enforce: 'pre',
    config() {
      file = writeCodeMapping(securitiesSource());
    },
    resolveId(id) {
      if (id === CODE_MAPPING_ID || id.startsWith(`${CODE_MAPPING_ID}?`)) {
        return file + id.slice(CODE_MAPPING_ID.length);
      }
      return null;
    },
  };
}
