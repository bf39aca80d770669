# Big numbers, RSA, DH and DSA: the MULX/ADX kernels are the only processor-specific code; a rerun
# without BMI2 and ADX (and one without BMI1, which moves the gather kernels) takes the portable forms.
# Without BMI2 and ADX, 1024-bit constant-time exponentiations (RSA-2048 halves) take the AVX2
# kernel, so that rerun covers it too. The differential tests compare against GMP, linked into
# crypto_tests here.
pkg_check_modules(KLT_LC_GMP REQUIRED IMPORTED_TARGET gmp)
target_link_libraries(crypto_tests PRIVATE PkgConfig::KLT_LC_GMP)

list(APPEND KLT_LC_CAP_MASKS "no_bmi2_adx=:~0x80100" "no_bmi1=:~0x8")
set(KLT_LC_CAP_SUITES_no_bmi2_adx "*Bn*" "*Rsa*" "*Dh*" "*Dsa*")
set(KLT_LC_CAP_SUITES_no_bmi1 "*BnMont*" "*BnExp*")
list(APPEND KLT_LC_CAP_SUITES_portable "*Bn*" "*Rsa*")
