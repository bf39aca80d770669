# ML-KEM's polynomial layer takes its AVX2 routines whenever the AVX2 bit is set; its matrix sampler
# also needs BMI2 and POPCNT. Rerun its suites with AVX2 masked, with each of the sampler's
# extensions masked (the rest of the AVX2 backend still runs), and with everything masked. Other
# families may define the same masks; each is added once and the suites are appended to it. The
# round-3 Kyber code has no processor-specific path, so no mask can change it.
set(klt_lc_mlkem_suites "*MlKem*")
foreach(mask "no_bmi2=:~0x100" "no_popcnt=~0x80000000000000")
  if(NOT mask IN_LIST KLT_LC_CAP_MASKS)
    list(APPEND KLT_LC_CAP_MASKS ${mask})
  endif()
endforeach()
foreach(label no_bmi2 no_popcnt no_avx2 portable)
  list(APPEND KLT_LC_CAP_SUITES_${label} ${klt_lc_mlkem_suites})
endforeach()
