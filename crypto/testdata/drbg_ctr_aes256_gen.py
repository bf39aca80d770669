#!/usr/bin/env python3
"""Writes drbg_ctr_aes256.txt: known answers for CTR_DRBG with AES-256, no derivation function and a
32-bit counter (seed length 48 bytes), computed by this independent implementation of SP 800-90A
section 10.2.1 over nettle's AES-256 (loaded through ctypes).

    python3 drbg_ctr_aes256_gen.py > drbg_ctr_aes256.txt

Inputs come from a fixed Mersenne Twister seed, so the output is the same on every run. The script
checks itself against a published CAVP answer before it writes anything.

File format: blank-line separated cases; '#' starts a comment line.
    Case = NAME
    Entropy = HEX                      instantiate (48 bytes)
    Personalization = HEX              '-' for none
    Reseed = ENTROPY_HEX ADDITIONAL_HEX           '-' for no additional input
    Generate = LENGTH ADDITIONAL_HEX OUTPUT_HEX   every Generate line is checked
"""

import ctypes
import ctypes.util
import random
import sys

_nettle = ctypes.CDLL(ctypes.util.find_library("nettle") or "libnettle.so.8")
_nettle.nettle_aes256_set_encrypt_key.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_nettle.nettle_aes256_encrypt.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_char_p]


def aes256_encrypt(key: bytes, block: bytes) -> bytes:
    ctx = ctypes.create_string_buffer(512)  # struct aes256_ctx is 240 bytes
    _nettle.nettle_aes256_set_encrypt_key(ctx, key)
    out = ctypes.create_string_buffer(16)
    _nettle.nettle_aes256_encrypt(ctx, 16, out, block)
    return out.raw


def xor(a: bytes, b: bytes) -> bytes:
    """a XOR b over b's length; the rest of a unchanged."""
    return bytes(x ^ y for x, y in zip(a, b)) + a[len(b):]


def increment(v: bytes) -> bytes:
    # ctr_len = 32: the last four bytes wrap modulo 2^32, the first twelve never change.
    n = (int.from_bytes(v[12:], "big") + 1) % (1 << 32)
    return v[:12] + n.to_bytes(4, "big")


class CtrDrbg:
    SEED_LEN = 48

    def __init__(self, entropy: bytes, personalization: bytes = b""):
        assert len(entropy) == self.SEED_LEN and len(personalization) <= self.SEED_LEN
        self.key = bytes(32)
        self.v = bytes(16)
        self._update(xor(entropy, personalization))
        self.reseed_counter = 1

    def _update(self, provided: bytes):
        temp = b""
        while len(temp) < self.SEED_LEN:
            self.v = increment(self.v)
            temp += aes256_encrypt(self.key, self.v)
        temp = xor(temp, provided)
        self.key, self.v = temp[:32], temp[32:48]

    def reseed(self, entropy: bytes, additional: bytes = b""):
        assert len(entropy) == self.SEED_LEN and len(additional) <= self.SEED_LEN
        self._update(xor(entropy, additional))
        self.reseed_counter = 1

    def generate(self, length: int, additional: bytes = b"") -> bytes:
        assert len(additional) <= self.SEED_LEN
        padded = additional + bytes(self.SEED_LEN - len(additional))
        if additional:
            self._update(padded)
        out = b""
        while len(out) < length:
            self.v = increment(self.v)
            out += aes256_encrypt(self.key, self.v)
        self._update(padded)
        self.reseed_counter += 1
        return out[:length]


def self_check():
    # CAVP CTR_DRBG AES-256 no df, no reseed, COUNT 0: the second 512-bit output.
    d = CtrDrbg(bytes.fromhex(
        "df5d73faa468649edda33b5cca79b0b05600419ccb7a879ddfec9db32ee494e5531b51de16a30f769262474c73bec010"))
    d.generate(64)
    want = ("d1c07cd95af8a7f11012c84ce48bb8cb87189e99d40fccb1771c619bdf82ab2280b1dc2f2581f39164f7ac0c510494b3"
            "a43c41b7db17514c87b107ae793e01c5")
    if d.generate(64).hex() != want:
        sys.exit("self-check against the CAVP answer failed")


def entropy_for_v(rng: random.Random, v: bytes) -> bytes:
    """Entropy whose instantiation (no personalisation) leaves the given V: with key and V zero the
    update step XORs with the encryptions of counter blocks 1, 2 and 3 under the zero key."""
    fixed = b"".join(aes256_encrypt(bytes(32), bytes(12) + i.to_bytes(4, "big")) for i in (1, 2, 3))
    return rng.randbytes(32) + xor(v, fixed[32:])


def main():
    self_check()
    rng = random.Random(0x5EED)
    cases = []

    def case(name, entropy, pers, steps):
        d = CtrDrbg(entropy, pers)
        lines = [f"Case = {name}", f"Entropy = {entropy.hex()}", f"Personalization = {pers.hex() or '-'}"]
        for step in steps:
            if step[0] == "reseed":
                _, e, add = step
                d.reseed(e, add)
                lines.append(f"Reseed = {e.hex()} {add.hex() or '-'}")
            else:
                _, n, add = step
                out = d.generate(n, add)
                lines.append(f"Generate = {n} {add.hex() or '-'} {out.hex()}")
        cases.append("\n".join(lines))

    b = rng.randbytes
    case("no personalization, two outputs", b(48), b"", [("gen", 64, b""), ("gen", 64, b"")])
    case("full personalization", b(48), b(48), [("gen", 64, b""), ("gen", 32, b"")])
    case("short personalization, odd lengths", b(48), b(20),
         [("gen", 1, b""), ("gen", 15, b""), ("gen", 16, b""), ("gen", 17, b""), ("gen", 100, b"")])
    case("additional input on generate", b(48), b"",
         [("gen", 64, b(48)), ("gen", 48, b(7)), ("gen", 33, b""), ("gen", 64, b(32))])
    case("reseed with additional input", b(48), b(48),
         [("gen", 64, b""), ("reseed", b(48), b(48)), ("gen", 64, b""), ("reseed", b(48), b(5)),
          ("gen", 64, b(48)), ("reseed", b(48), b""), ("gen", 16, b"")])
    case("everything, several rounds", b(48), b(31),
         [("gen", 80, b(48)), ("gen", 80, b(1)), ("reseed", b(48), b(17)), ("gen", 80, b(48)),
          ("gen", 80, b""), ("reseed", b(48), b(48)), ("gen", 80, b(40))])
    # Past one 8,192-byte chunk of the counter-mode path, with a short tail.
    case("long output", b(48), b(12), [("gen", 8203, b(48)), ("gen", 64, b"")])
    # V's 32-bit counter wraps inside an output: the first twelve bytes of V must not carry.
    wrap_v = b(12) + bytes.fromhex("fffffffd")
    wrap_entropy = entropy_for_v(rng, wrap_v)
    assert CtrDrbg(wrap_entropy).v == wrap_v
    case("counter wraps", wrap_entropy, b"", [("gen", 96, b""), ("gen", 48, b"")])

    print("# CTR_DRBG, AES-256, no derivation function, 32-bit counter. Made by drbg_ctr_aes256_gen.py.")
    print()
    print("\n\n".join(cases))


if __name__ == "__main__":
    main()
