# ML-KEM (and the round-3 Kyber KEM on top of it) takes its vector backend only with AVX2, BMI2 and
# POPCNT together: rerun its suites with each of them masked, and with everything masked. Other
# families may define the same masks; each is added once and the suites are appended to it.
set(klt_lc_mlkem_suites "*MlKem*" "*Kyber*")
foreach(mask "no_bmi2=:~0x100" "no_popcnt=~0x80000000000000")
  if(NOT mask IN_LIST KLT_LC_CAP_MASKS)
    list(APPEND KLT_LC_CAP_MASKS ${mask})
  endif()
endforeach()
foreach(label no_bmi2 no_popcnt no_avx2 portable)
  list(APPEND KLT_LC_CAP_SUITES_${label} ${klt_lc_mlkem_suites})
endforeach()
