# ML-KEM (and the round-3 Kyber KEM on top of it) takes its vector backend only with AVX2, BMI2 and
# POPCNT together: rerun its suites with each of them masked, and with everything masked.
list(APPEND KLT_LC_CAP_MASKS "no_bmi2=:~0x100" "no_popcnt=~0x80000000000000")
set(klt_lc_mlkem_suites "*MlKem*" "*Kyber*")
set(KLT_LC_CAP_SUITES_no_bmi2 ${klt_lc_mlkem_suites})
set(KLT_LC_CAP_SUITES_no_popcnt ${klt_lc_mlkem_suites})
list(APPEND KLT_LC_CAP_SUITES_no_avx2 ${klt_lc_mlkem_suites})
list(APPEND KLT_LC_CAP_SUITES_portable ${klt_lc_mlkem_suites})
