# NIST-curve routines: the MULX/ADX forms are the only processor-specific code; a rerun without BMI2
# and ADX makes the curve code take the base-instruction forms.
if(NOT "no_bmi2_adx=:~0x80100" IN_LIST KLT_LC_CAP_MASKS)
  list(APPEND KLT_LC_CAP_MASKS "no_bmi2_adx=:~0x80100")
endif()
list(APPEND KLT_LC_CAP_SUITES_no_bmi2_adx "*EcPoints*" "*EcInversion*" "*P256*" "*P384*" "*P521*"
     "*EcPointEncoding*" "*Ecdh.*" "*Ecdsa.*" "*EcBatch*" "*NistpFramework*")
list(APPEND KLT_LC_CAP_SUITES_portable "*EcPoints*")
# The P-256 method takes AVX2 table selections and, with AVX, the binary Euclid inverse of
# verification: rerun its kernels and ECDSA with each masked.
foreach(label no_avx2 no_avx)
  list(APPEND KLT_LC_CAP_SUITES_${label} "*P256*" "*EcPoints*" "*Ecdsa.*")
endforeach()
