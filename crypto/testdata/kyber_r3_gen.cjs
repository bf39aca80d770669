// Writes kyber_r3_vectors.txt: known answers for the round-3 Kyber KEM (sets 512, 768, 1024) made
// by an independent pure-JavaScript round-3 implementation, the npm package crystals-kyber 5.1.0
// (which checks itself against the round-3 answer files it ships), run under node:
//
//     npm install --prefix SCRATCH crystals-kyber@5.1.0
//     node kyber_r3_gen.cjs SCRATCH > kyber_r3_vectors.txt
//
// The package draws its randomness through the platform's getRandomValues: 32 bytes d and then
// 32 bytes z for a key pair, 32 bytes for an encapsulation. This script answers those draws with
// bytes of its own (a fixed xorshift stream), so every case is deterministic and its coins are
// written out. Long values are given as SHA3-256 digests (computed with the package's own SHA-3
// dependency); the test rebuilds them from the coins and compares digests.
//
// File format: blank-line separated cases; '#' starts a comment line.
//     Set = 512 | 768 | 1024
//     Coins = HEX                  64 key-pair coins, d then z
//     EncCoins = HEX               32 encapsulation coins
//     PublicKeySha3 = HEX          SHA3-256 of the public key
//     SecretKeySha3 = HEX          SHA3-256 of the secret key
//     CiphertextSha3 = HEX         SHA3-256 of the ciphertext
//     SharedSecret = HEX           the secret both sides agree on
//     Flip = BYTE BIT              a ciphertext bit to flip
//     RejectedSecret = HEX         what decapsulation of the flipped ciphertext gives
'use strict';

const path = require('path');
const webcrypto = require('crypto').webcrypto;

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node kyber_r3_gen.cjs <folder with node_modules>');
  process.exit(2);
}
const load = (name) => require(path.join(path.resolve(dir), 'node_modules', name));

// The draws the package makes are served from this queue; any other draw is a failure.
const queue = [];
webcrypto.getRandomValues = (a) => {
  const want = queue.shift();
  if (!want || want.length !== a.length) throw new Error('unexpected random draw of ' + a.length);
  a.set(want);
  return a;
};

const kyber = load('crystals-kyber');
const { SHA3 } = load('sha3');

let x = 0x9e3779b97f4a7c15n;
const mask = (1n << 64n) - 1n;
function bytes(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    x ^= (x << 13n) & mask;
    x ^= x >> 7n;
    x ^= (x << 17n) & mask;
    out[i] = Number(x & 0xffn);
  }
  return out;
}
const hex = (b) => Buffer.from(b).toString('hex');
const sha3 = (b) => new SHA3(256).update(Buffer.from(b)).digest('hex');

const CASES = 4;
console.log('# Round-3 Kyber known answers. Made by kyber_r3_gen.cjs with crystals-kyber 5.1.0.');
for (const set of [512, 768, 1024]) {
  const keygen = kyber['KeyGen' + set], enc = kyber['Encrypt' + set], dec = kyber['Decrypt' + set];
  for (let c = 0; c < CASES; c++) {
    const coins = bytes(64), encCoins = bytes(32);
    queue.push(coins.subarray(0, 32), coins.subarray(32, 64));
    const [pk, sk] = keygen();
    queue.push(encCoins);
    const [ct, ss] = enc(pk);
    if (queue.length !== 0) throw new Error('draws left over');
    if (hex(dec(ct, sk)) !== hex(ss)) throw new Error('round trip failed');
    const flipped = Uint8Array.from(ct);
    const pos = Number(bytes(2).reduce((a, b) => a * 256 + b, 0)) % ct.length, bit = c % 8;
    flipped[pos] ^= 1 << bit;
    const rejected = dec(flipped, sk);
    console.log('');
    console.log('Set = ' + set);
    console.log('Coins = ' + hex(coins));
    console.log('EncCoins = ' + hex(encCoins));
    console.log('PublicKeySha3 = ' + sha3(pk));
    console.log('SecretKeySha3 = ' + sha3(sk));
    console.log('CiphertextSha3 = ' + sha3(ct));
    console.log('SharedSecret = ' + hex(ss));
    console.log('Flip = ' + pos + ' ' + bit);
    console.log('RejectedSecret = ' + hex(rejected));
  }
}
