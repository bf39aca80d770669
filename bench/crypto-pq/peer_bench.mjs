// The npm peer of the post-quantum benchmark: ML-KEM-768 and ML-DSA-65 of @noble/post-quantum,
// timed under node; times become cycles with the counter rate the benchmark measured.
// Usage: node peer_bench.mjs <folder with node_modules> <counter ticks per second>
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [dir, hzText] = process.argv.slice(2);
const hz = Number(hzText);
const mod = (name) => import(pathToFileURL(path.join(dir, 'node_modules/@noble/post-quantum', name)).href);
const { ml_kem768 } = await mod('ml-kem.js');
const { ml_dsa65 } = await mod('ml-dsa.js');

function time(name, fn) {
  for (let i = 0; i < 20; i++) fn();
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1_000_000_000n) {
    fn();
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  const ns = Number(elapsed) / n;
  console.log(`${name.padEnd(34)} ${ns.toFixed(0).padStart(10)} ns ${(ns * hz / 1e9).toFixed(0).padStart(12)} cycles`);
}

const seed = new Uint8Array(64).fill(1);
const keys = ml_kem768.keygen(seed);
const { cipherText } = ml_kem768.encapsulate(keys.publicKey);
console.log('npm peer (@noble/post-quantum under node ' + process.version + ')');
time('peer ml_kem768 keygen', () => ml_kem768.keygen(seed));
time('peer ml_kem768 encaps', () => ml_kem768.encapsulate(keys.publicKey));
time('peer ml_kem768 decaps', () => ml_kem768.decapsulate(cipherText, keys.secretKey));
const dkeys = ml_dsa65.keygen(new Uint8Array(32).fill(2));
const msg = new Uint8Array(64).fill(0x61);
const sig = ml_dsa65.sign(msg, dkeys.secretKey);
time('peer ml_dsa65 sign', () => ml_dsa65.sign(msg, dkeys.secretKey));
time('peer ml_dsa65 verify', () => ml_dsa65.verify(sig, msg, dkeys.publicKey));
