// Makes the throw-away update key of the end-to-end test at build time, on the build machine (the
// test build of the program may be for another system): a header with the settings that build is
// compiled with, and the secret key the test signs releases with. Neither is kept in the
// repository.
//
//   node e2e_keygen.mjs OUTPUT_DIR PORT
import { generateKeyPairSync } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

const [directory, port] = process.argv.slice(2);
if (!directory || !/^[0-9]+$/.test(port ?? '')) {
  console.error('usage: e2e_keygen.mjs OUTPUT_DIR PORT');
  process.exit(2);
}
const { privateKey } = generateKeyPairSync('ed25519');
const jwk = privateKey.export({ format: 'jwk' });
const publicKey = Buffer.from(jwk.x, 'base64url');
const seed = Buffer.from(jwk.d, 'base64url');
// libsodium's secret key: the seed, then the public key.
const secretHex = Buffer.concat([seed, publicKey]).toString('hex');
writeFileSync(path.join(directory, 'update_e2e_key.sec'), `${secretHex}\n`);
writeFileSync(
  path.join(directory, 'update_e2e_settings.h'),
  '#pragma once\n' +
    `#define ORVANE_UPDATE_URL "http://127.0.0.1:${port}/update.json"\n` +
    `#define ORVANE_UPDATE_PUBLIC_KEY "${publicKey.toString('hex')}"\n`,
);
