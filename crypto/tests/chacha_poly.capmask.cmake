# The 256-bit ChaCha20-Poly1305 path and its main-pass kernel need BMI2 as well as AVX2: rerun the
# ChaCha20-Poly1305 suites with BMI2 alone cleared.
list(APPEND KLT_LC_CAP_MASKS "chapoly_no_bmi2=:~0x100")
set(KLT_LC_CAP_SUITES_chapoly_no_bmi2 "*ChaPolyPathTest*" "*ChaPolyAead*" "*AeadChaChaPoly*" "*ChaChaPolyWholeMessage*")
