# AES-GCM: where the processor has VAES and VPCLMULQDQ with AVX2, detection selects the 256-bit
# routines; a rerun without VAES and VPCLMULQDQ (word 3, bits 9 and 10) takes the 128-bit ones
# end to end.
list(APPEND KLT_LC_CAP_MASKS "no_vaes=:~0x60000000000")
set(KLT_LC_CAP_SUITES_no_vaes "*Aead*" "*Gcm*" "*Ghash*")
