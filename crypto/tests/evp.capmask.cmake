# The key layer hashes only through the digest layer: its HMAC and HKDF key types rerun under the
# masks that change the SHA-1/SHA-256/SHA-512 variants.
foreach(label intel_no_shani intel_no_shani_avx2 no_ssse3_avx2 portable)
  list(APPEND KLT_LC_CAP_SUITES_${label} "*EvpDigestSignHmac.*" "*EvpHkdf.*")
endforeach()
